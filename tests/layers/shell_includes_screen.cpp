// Must not compile: the console is the floor and knows no room.
#include "screens/main_menu.h"
