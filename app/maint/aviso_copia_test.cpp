// The overdue-backup reminder: when it asks (never a backup, the days since
// the last one against DIASBACKUP, whole days whatever the times), its exact
// texts and box, and the backup action run on "Sí" only. Today is the
// program's clock, fixed here for each case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/avisos.h"
#include "app/core/configuracion.h"
#include "app/core/testing/avisos_grabados.h"
#include "app/maint/aviso_copia.h"
#include "platform/testing/fixed_clock.h"

namespace marvolen {
namespace {

constexpr const char* kComienzo =
    "La copia de seguridad le previene de una posible perdida de datos en caso de producirse "
    "una anomalía en su PC, ya sea por un fallo de corriente, fallo del  hardware o cualquier "
    "otra causa.";

class AvisoCopiaTest : public ::testing::Test {
 protected:
  ~AvisoCopiaTest() override {
    Config_F_BACKUP = 0;
    Config_DIASBACKUP = kDiasBackupPorDefecto;
  }
};

TEST_F(AvisoCopiaTest, TheTextsAreTheProgramsOwn) {
  EXPECT_EQ(Texto_Sin_Copia(), std::string(kComienzo) + "¿Desea hacerla en este momento?");
  EXPECT_EQ(
      Texto_Dias_Sin_Copia(12),
      std::string(kComienzo) +
          "Usted lleva 12 DÍAS sin hacer copia de seguridad. ¿Desea hacerla en este momento?");
}

TEST_F(AvisoCopiaTest, ItAsksWhenNoBackupWasMadeOrTheDaysAreReached) {
  const double hoy = 38051;  // 5 March 2004
  struct Caso {
    const char* que;
    double ultima;
    int32_t dias;
    double ahora;
    std::string texto;  // "" when it must not ask
  };
  const std::vector<Caso> casos = {
      {"never", 0, 10, hoy, Texto_Sin_Copia()},
      {"10 days, DIASBACKUP 10", hoy - 10, 10, hoy, Texto_Dias_Sin_Copia(10)},
      {"9 days, DIASBACKUP 10", hoy - 9, 10, hoy, ""},
      {"the times of day do not count", hoy - 10 + 0.95, 10, hoy + 0.01, Texto_Dias_Sin_Copia(10)},
      {"more days than asked", hoy - 40, 30, hoy, Texto_Dias_Sin_Copia(40)},
      {"a save dated later than today", hoy + 3, 10, hoy, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    Config_F_BACKUP = c.ultima;
    Config_DIASBACKUP = c.dias;
    const platform::test::TFixedClock reloj(c.ahora);
    for (bool si : {false, true}) {
      test::TAvisosGrabados avisos({si});
      int32_t copias = 0;
      const bool pedida = Aviso_de_Copia_de_Seguridad([&] { ++copias; });
      if (c.texto.empty()) {
        EXPECT_EQ(avisos.Count(), 0);
        EXPECT_FALSE(pedida);
        EXPECT_EQ(copias, 0);
        continue;
      }
      ASSERT_EQ(avisos.Count(), 1);
      const TAviso& aviso = avisos.Avisos()[0];
      EXPECT_EQ(avisos.Textos()[0], c.texto);
      EXPECT_EQ(aviso.Caption, QStringLiteral("Copia de seguridad"));
      EXPECT_TRUE(aviso.DefaultNo);
      EXPECT_EQ(aviso.Kind, kAvisoConfirmacion);
      EXPECT_EQ(aviso.Buttons, kBotonesSiNo);
      EXPECT_EQ(pedida, si);
      EXPECT_EQ(copias, si ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace marvolen
