// The teacher's day (app/main/testing/recorrido.h) through the real program
// on a real X display, its shots kept under screenshots/<platform>/e2e and
// listed at the end.
//
// Runs on a real X display only (label e2e; scripts/test runs it under
// scripts/with-display).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "app/main/testing/recorrido.h"

namespace marvolen {
namespace {

QString Carpeta_Capturas() {
  const QString plataforma = qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
  return QStringLiteral(MARVOLEN_SCREENSHOT_DIR) + u'/' + plataforma + QStringLiteral("/e2e");
}

TEST(RecorridoTest, ATeachersDayThroughTheRealWindows) {
  const QStringList ficheros = test::Dia_Del_Profesor(Carpeta_Capturas());
  std::printf("screenshots:\n%s\n", ficheros.join(u'\n').toLocal8Bit().constData());
  EXPECT_FALSE(ficheros.isEmpty());
  for (const QString& fichero : ficheros)
    EXPECT_FALSE(QImage(fichero).isNull()) << fichero.toStdString();
}

}  // namespace
}  // namespace marvolen

int main(int argc, char** argv) {
  QCoreApplication aplicacion(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
