#pragma once
// widl's headers include the header of every imported IDL file by its name. For
// AutomationBase.idl that is this file: the system already declares everything it stands
// in for.
#include <oaidl.h>
