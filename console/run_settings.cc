#include "console/run_settings.h"

namespace trelvan {

RunSettings g_settings;

}  // namespace trelvan
