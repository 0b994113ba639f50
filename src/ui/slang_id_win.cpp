/*
 * Reports the calling thread's Windows locale identifier as an unsigned 32-bit value.
 */
#include <windows.h>

#include "ui/slang_id.h"

uint32_t ThreadLocaleId() { return static_cast<uint32_t>(GetThreadLocale()); }
