#include <windows.h>  // the name as Link spells it; mingw-w64 spells it in lower case
