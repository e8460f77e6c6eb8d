// Must not compile: the shell stands below every room and knows none.
#include "screens/main_menu.h"
