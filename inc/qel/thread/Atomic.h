// The atomic integer of this platform.
#pragma once

#include <qel/thread/atomic/AtomicGNU.h>
