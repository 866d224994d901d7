// libarchive is opened the first time an archive is read (zip_loader.cpp).
#pragma once

#include <string>

namespace zevo::util {

// Why libarchive could not be loaded ("cannot load libarchive.so.13: ...");
// empty once it is loaded.
std::string ArchiveLoadError();

}  // namespace zevo::util
