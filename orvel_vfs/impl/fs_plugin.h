// Loading the plugin of a file-system type the VFS object does not know.
#pragma once

namespace Orvel::Vfs::Impl {

// Loads "liborvelvfs-fs-<type>.so" with the global dlopen (RTLD_LAZY), whose initialisers
// register the plugin's types. Fails silently: no dlopen among the loaded modules, an empty
// type or one longer than 62 characters, a library that cannot be loaded.
void load_fs_plugin(char const *type) noexcept;

}  // namespace Orvel::Vfs::Impl
