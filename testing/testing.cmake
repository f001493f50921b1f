# Test support sources are picked up from this folder by the top-level build.
