// Shared by the detection control files: the detection mutex.
#pragma once

#include <mutex>

// Recursive: a set that pauses and a family switch that stops and starts call
// the other control operations with it held.
std::recursive_mutex &tk_ai_control_mutex(void);
using tk_ai_lock = std::lock_guard<std::recursive_mutex>;
