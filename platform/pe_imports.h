// The import table of a Windows module (a PE file: DLL or program), read
// from the file's bytes: the DLLs Windows loads by name before the module
// runs. The same code on every platform, so that it is tested everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The DLL names in the import table of the PE file `bytes` holds, in the
// table's order; empty when the bytes are no PE file, or when the table or
// a name lies outside them. Delay-loaded imports are not listed: Windows
// loads those only when the module first calls into one.
std::vector<std::string> importedModuleNames(const std::vector<std::uint8_t>& bytes);

}  // namespace platform
