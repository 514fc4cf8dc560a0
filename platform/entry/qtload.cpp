#include "qtload.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "qtfrontend.h"

namespace fs = std::filesystem;

std::unique_ptr<FrontEnd> LoadQtFrontEnd(int& argc, char** argv, std::unique_ptr<ScriptPlayer> script,
                                         std::optional<RunResults> compare, std::string* error) {
  // The library stands where `cmake --install` puts it, relative to the
  // program's folder, or beside the program (the build tree).
  std::error_code ec;
  const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) {
    *error = "the program's own folder is unknown (/proc/self/exe: " + ec.message() + ")";
    return nullptr;
  }
  fs::path library;
  for (const char* place : {SPINDLEX_QT_INSTALLED, "."}) {
    library = (folder / place / "spindlex-qt.so").lexically_normal();
    if (fs::exists(library, ec)) break;
    library.clear();
  }
  if (library.empty()) {
    *error = "spindlex-qt.so is neither in " + (folder / SPINDLEX_QT_INSTALLED).lexically_normal().string() +
             " nor in " + folder.string();
    return nullptr;
  }
  // Never closed: the front end's code runs until the process ends.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *error = dlerror();
    return nullptr;
  }
  auto make = reinterpret_cast<decltype(&SpindlexQtFrontEnd)>(dlsym(handle, "SpindlexQtFrontEnd"));
  if (!make) {
    *error = library.string() + ": no SpindlexQtFrontEnd";
    return nullptr;
  }
  return std::unique_ptr<FrontEnd>(make(&argc, argv, script.release(), compare ? &*compare : nullptr));
}
