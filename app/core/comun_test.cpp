/*
 * Exercises the folder functions on real files inside a temporary folder that stands in for the
 * program's. The tests take "Temp" from missing to empty to filled, then through emptying and
 * removal. The last one makes the rename fail and checks that the earlier copy is still there.
 */
#include "app/core/comun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace marvolen {
namespace {

class ComunTest : public ::testing::Test {
 protected:
  void SetUp() override { Fijar_Carpeta_Programa(folder_.Path()); }
  // The folder set is shared by the whole process, so without this it would outlast the test and
  // name a folder that belonged to it.
  void TearDown() override { Fijar_Carpeta_Programa(""); }

  // Trims final slashes the same way Fijar_Carpeta_Programa does, so expected and actual paths
  // compare as plain text.
  std::string Base() const {
    std::string base = folder_.Path();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
  }
  static void Escribir(const std::string& fichero, const std::string& texto) {
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before the next call looks at it.
    std::ofstream(fichero, std::ios::binary) << texto;
  }
  static std::vector<std::string> Entradas(const std::string& carpeta) {
    std::vector<platform::TDiskEntry> entries;
    platform::GetDiskFolderEntries(entries, carpeta + "/*");
    std::vector<std::string> nombres;
    for (const auto& entry : entries) nombres.push_back(entry.Name);
    return nombres;
  }

  platform::test::TTempFolder folder_;
};

TEST_F(ComunTest, FoldersLieInTheProgramFolder) {
  EXPECT_EQ(Carpeta_Datos(), Base() + "/Datos");
  EXPECT_EQ(Carpeta_Temporal(), Base() + "/Temp");
  Fijar_Carpeta_Programa(Base() + "///");
  EXPECT_EQ(Carpeta_Datos(), Base() + "/Datos");
  Fijar_Carpeta_Programa("");
  // With the empty text the base is the executable's folder again, no longer the temporary one.
  EXPECT_NE(Carpeta_Base(), Base());
  EXPECT_EQ(Clave_Tablas(), "vom27");
}

TEST_F(ComunTest, PreparingTheTemporaryFolderNeverDeletesAnEarlierCopy) {
  // Missing: made.
  TPreparacionTemporal primera = Preparar_Carpeta_Temporal();
  ASSERT_TRUE(primera.Correcta);
  EXPECT_EQ(primera.Copia_Anterior, "");
  EXPECT_TRUE(Entradas(Carpeta_Temporal()).empty());
  // Empty: kept as it is.
  TPreparacionTemporal vacia = Preparar_Carpeta_Temporal();
  ASSERT_TRUE(vacia.Correcta);
  EXPECT_EQ(vacia.Copia_Anterior, "");

  // With files (an interrupted run's copy): moved aside whole, twice in the
  // same second without a clash.
  Escribir(Carpeta_Temporal() + "/Temas.DAT", "copia uno");
  TPreparacionTemporal segunda = Preparar_Carpeta_Temporal();
  ASSERT_TRUE(segunda.Correcta);
  ASSERT_NE(segunda.Copia_Anterior, "");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(segunda.Copia_Anterior.rfind(Base() + "/Temp.", 0), 0u);
  EXPECT_EQ(Entradas(segunda.Copia_Anterior), std::vector<std::string>{"Temas.DAT"});
  EXPECT_TRUE(Entradas(Carpeta_Temporal()).empty());

  Escribir(Carpeta_Temporal() + "/Niveles.DAT", "copia dos");
  TPreparacionTemporal tercera = Preparar_Carpeta_Temporal();
  ASSERT_TRUE(tercera.Correcta);
  // Holds whether or not the clock moved on: the same second adds "-2", a later one changes the
  // stamp.
  EXPECT_NE(tercera.Copia_Anterior, segunda.Copia_Anterior);
  EXPECT_EQ(Entradas(tercera.Copia_Anterior), std::vector<std::string>{"Niveles.DAT"});
  EXPECT_EQ(Entradas(segunda.Copia_Anterior), std::vector<std::string>{"Temas.DAT"});
  // The stamp: Temp.aaaammdd-hhmmss.
  const std::string sello = segunda.Copia_Anterior.substr(Base().size() + 6);
  // The 6 skipped after the base is the length of "/Temp.". Eight digits, a hyphen at index 8 and
  // six digits make 15; a longer text is accepted because a counter may follow.
  ASSERT_GE(sello.size(), 15u);
  for (size_t i = 0; i < 15; ++i) EXPECT_TRUE(i == 8 ? sello[i] == '-' : isdigit(sello[i])) << sello;
}

TEST_F(ComunTest, EmptyingAndRemovingTheTemporaryFolder) {
  EXPECT_TRUE(Vaciar_Carpeta_Temporal());  // missing: nothing to do
  EXPECT_TRUE(Borrar_Carpeta_Temporal());
  ASSERT_TRUE(Preparar_Carpeta_Temporal().Correcta);
  Escribir(Carpeta_Temporal() + "/a.DAT", "x");
  // A name without a dot checks that emptying does not depend on an extension.
  Escribir(Carpeta_Temporal() + "/SINPUNTO", "y");
  EXPECT_TRUE(Carpeta_Con_Ficheros(Carpeta_Temporal()));
  EXPECT_TRUE(Vaciar_Carpeta_Temporal());
  EXPECT_FALSE(Carpeta_Con_Ficheros(Carpeta_Temporal()));
  // Emptying must leave the folder itself in place.
  EXPECT_NE(platform::GetDiskFileAttributes(Carpeta_Temporal()), -1);
  Escribir(Carpeta_Temporal() + "/b.IDX", "z");
  EXPECT_TRUE(Borrar_Carpeta_Temporal());
  EXPECT_EQ(platform::GetDiskFileAttributes(Carpeta_Temporal()), -1);
}

TEST_F(ComunTest, AnEarlierCopyThatCannotBeMovedIsLeftAlone) {
  ASSERT_TRUE(Preparar_Carpeta_Temporal().Correcta);
  Escribir(Carpeta_Temporal() + "/Temas.DAT", "copia");
  // The rename fails: nothing is moved, emptied or deleted.
  TPreparacionTemporal resultado;
  {
    platform::test::TScopedOsFaults faults;
    faults.Add({platform::test::TOsCall::Renameat2, EIO});
    resultado = Preparar_Carpeta_Temporal();
    // Exactly one attempt: a failed rename is not tried again under another name.
    EXPECT_EQ(faults.Injected(platform::test::TOsCall::Renameat2), 1);
  }
  EXPECT_FALSE(resultado.Correcta);
  // The name is filled in only after a successful rename, so a failure reports no moved copy.
  EXPECT_EQ(resultado.Copia_Anterior, "");
  EXPECT_EQ(Entradas(Carpeta_Temporal()), std::vector<std::string>{"Temas.DAT"});
}

}  // namespace
}  // namespace marvolen
