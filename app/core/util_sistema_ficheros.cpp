// UtilSistema: the program's folder, path joining, search by mask, and the
// copy and delete of what a mask finds.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "app/core/shell_file_op.h"
#include "app/core/util_sistema.h"
#include "platform/file_io.h"
#include "platform/file_names.h"

namespace marvolen {

namespace {

bool EsBlanco(char c) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter such as ñ would compare as
  // negative and be trimmed as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Recortar(std::string_view text) {
  while (!text.empty() && EsBlanco(text.front())) text.remove_prefix(1);
  while (!text.empty() && EsBlanco(text.back())) text.remove_suffix(1);
  return text;
}

// "\" becomes "/".
std::string ConBarras(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The absolute form of a path: relative to the current folder, with "."
// and ".." resolved by name and runs of "/" made one; a final "/" is kept.
std::string Expandir(const std::string& path) {
  if (path.empty()) return {};
  std::string full = path;
  if (full.front() != '/') {
    std::string current = platform::GetCurrentDirectoryName();
    if (current.empty() || current.back() != '/') current += '/';
    full = current + full;
  }
  const bool finalSlash = full.back() == '/';
  // Used as a stack: a name is pushed and ".." pops the last one, or does nothing at the root, so
  // "/.." ends as "/".
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= full.size()) {
    size_t next = full.find('/', at);
    if (next == std::string::npos) next = full.size();
    const std::string part = full.substr(at, next - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = next + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty() || finalSlash) out += '/';
  return out;
}

}  // namespace

std::string Carpeta_Programa() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return platform::GetCurrentDirectoryName();
  // readlink writes no final zero, so the text is built from the returned length.
  const std::string exe(buffer.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  // A program directly in the root has its slash at 0, where substr would give an empty text, so
  // the root itself is returned.
  if (slash == std::string::npos || slash == 0) return "/";
  return exe.substr(0, slash);
}

std::string Unir_Camino(std::string_view carpeta, std::string_view nombre) {
  const std::string folder = ConBarras(carpeta);
  const std::string name = ConBarras(nombre);
  std::string joined;
  if (folder.empty())
    joined = name;
  else if (folder.back() == '/')
    joined = folder + name;
  else
    joined = folder + "/" + name;
  // Trimming comes after the join, so only the outer ends lose their blanks: "  /datos " and "
  // x.dat  " give "/datos / x.dat".
  std::string out(Recortar(joined));
  for (size_t at; (at = out.find("//")) != std::string::npos;) out.erase(at, 1);
  return Expandir(out);
}

void Buscar_Ficheros(std::string_view mascara, std::vector<std::string>& lista,
                     bool caminosCompletos, bool carpetas, bool extensiones) {
  const std::string mask = ConBarras(mascara);
  const std::string folder(platform::FolderOf(mask));
  std::vector<platform::TDiskEntry> entries;
  platform::GetDiskFolderEntries(entries, mask);
  for (const platform::TDiskEntry& entry : entries) {
    const bool isFolder = entry.Kind == platform::TDiskEntryKind::Folder ||
                          entry.Kind == platform::TDiskEntryKind::FolderLink;
    // Devices, pipes and dangling links are no files to copy or delete.
    if (entry.Kind == platform::TDiskEntryKind::Other) continue;
    // Asking for folders adds them to the files; it does not leave the files out.
    if (isFolder && !carpetas) continue;
    std::string name = entry.Name;
    if (!extensiones) {
      const size_t dot = name.rfind('.');
      // A dot in first place is part of the name, not an extension: ".oculto.dat" becomes
      // ".oculto" and ".oculto" stays whole. Folder names are cut in the same way.
      if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    // With "." in front, a blank that begins the name lies inside the joined path and survives the
    // trimming in Unir_Camino.
    lista.push_back(caminosCompletos ? Unir_Camino(folder.empty() ? "." : folder, name) : name);
  }
}

bool Copiar_Ficheros(std::string_view carpeta, std::string_view mascara, std::string_view destino) {
  std::vector<std::string> names;
  Buscar_Ficheros(Unir_Camino(carpeta, mascara), names, true, false, true);
  // No match ends here with success, before CopyTo is called, so the destination folder is not
  // created in that case.
  if (names.empty()) return true;
  TShellFileOp operation(nullptr);
  operation.SetNoConfirmation(true);
  operation.AddNames(names);
  return operation.CopyTo(std::string(destino));
}

bool Borrar_Ficheros(std::string_view carpeta, std::string_view mascara, bool papelera) {
  std::vector<std::string> names;
  // The same selection as in Copiar_Ficheros: full paths with extensions and no folders, so a
  // subfolder whose name fits the mask is not handed to the deletion.
  Buscar_Ficheros(Unir_Camino(carpeta, mascara), names, true, false, true);
  if (names.empty()) return true;
  TShellFileOp operation(nullptr);
  operation.SetNoConfirmation(true);
  operation.AddNames(names);
  return papelera ? operation.RecycleFiles() : operation.DeleteFiles();
}

}  // namespace marvolen
