#include "container/entry.h"

namespace trelvan {

CurrentEntry g_entry;

}  // namespace trelvan
