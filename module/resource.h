// Identifiers of the module's resources, shared by DaZozozo.rc and the code
// that finds them.
#pragma once

#define IDS_PROJNAME 100         // string table (German): the project name
#define IDR_REGISTRY_SCRIPT 101  // "REGISTRY" (US English): the registration script
#define IDR_TYPELIB 1            // "TYPELIB" (US English): the type library
