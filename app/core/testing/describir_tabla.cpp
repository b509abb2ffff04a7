/*
 * Turns a table file into short comparable texts by two separate ways. DescribirTabla reads the
 * restructure definitions and then the header items, never calling Open itself, while FilasTabla
 * opens the table and walks its rows from first to last. Each call makes its own table component,
 * so nothing carries over from one to the next.
 */
#include "app/core/testing/describir_tabla.h"

#include "engine/dataset/ordo_restructure.h"
#include "engine/dataset/ordo_table.h"
#include "toolkit/data/field.h"

namespace marvolen::test {

namespace {

std::string Letra(tk::TFieldType tipo) {
  switch (tipo) {
    case tk::ftString: return "S";
    case tk::ftInteger: return "I";
    case tk::ftAutoInc: return "A";
    case tk::ftMemo: return "M";
    case tk::ftDate: return "D";
    case tk::ftBoolean: return "L";
    default: return "?";
  }
}

}  // namespace

TDescripcionTabla DescribirTabla(const std::string& ruta) {
  ordo::TOrdoTable tabla(nullptr);
  tabla.SetTableName(ruta);
  TDescripcionTabla d;
  // The component has only just been given its name, so both definition lists are refreshed before
  // the loops read them.
  tabla.RestructureFieldDefs().Update();
  tabla.RestructureIndexDefs().Update();
  const ordo::TRestructureFieldDefs& campos = tabla.RestructureFieldDefs();
  for (int32_t i = 0; i < campos.GetCount(); ++i) {
    const ordo::TRestructureFieldDef* campo = campos.Items(i);
    if (!d.Campos.empty()) d.Campos += "|";
    // A required string TEMA of size 40 gives "TEMA S40!"; other types carry no size.
    d.Campos += campo->Name + " " + Letra(campo->DataType);
    if (campo->DataType == tk::ftString) d.Campos += std::to_string(campo->Size);
    if (campo->Required) d.Campos += "!";
  }
  const ordo::TRestructureIndexDefs& indices = tabla.RestructureIndexDefs();
  for (int32_t i = 0; i < indices.Count(); ++i) {
    const ordo::TRestructureIndexDef* indice = indices.Items(i);
    if (!d.Indices.empty()) d.Indices += "|";
    d.Indices += indice->Name + "=" + indice->Fields;
    if (indice->Options.Contains(tk::ixCaseInsensitive)) d.Indices += " ci";
    if (indice->Options.Contains(tk::ixUnique)) d.Indices += " u";
    // The suffixes come in the fixed order ci, u, p, which a test's literal must follow.
    if (indice->Options.Contains(tk::ixPrimary)) d.Indices += " p";
  }
  d.Version = tabla.GetUserMajorVersion();
  d.Cifrada = tabla.GetEncrypted();
  d.Clave = tabla.GetTablePassword();
  d.Idioma = tabla.GetLanguageID();
  d.Orden = tabla.GetSortID();
  d.Bloque = tabla.GetBlobBlockSize();
  d.Autoinc = tabla.GetLastAutoIncValue();
  d.Descripcion = tabla.GetDescription();
  return d;
}

std::vector<std::string> FilasTabla(const std::string& ruta,
                                    const std::vector<std::string>& campos) {
  ordo::TOrdoTable tabla(nullptr);
  tabla.SetTableName(ruta);
  tabla.Open();
  std::vector<std::string> filas;
  for (tabla.First(); !tabla.Eof(); tabla.Next()) {
    std::string fila;
    for (size_t i = 0; i < campos.size(); ++i) {
      // Joined by position, not by content: the texts "" and "b" give "|b".
      if (i > 0) fila += "|";
      fila += tabla.FieldByName(campos[i])->AsString();
    }
    filas.push_back(fila);
  }
  tabla.Close();
  return filas;
}

}  // namespace marvolen::test
