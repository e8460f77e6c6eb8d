// Must not compile: a screen stands below the driver and cannot see it.
#include "app/driver.h"
