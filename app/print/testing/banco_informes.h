#pragma once
// TBancoInformes: what the printout tests print. A fresh program folder with
// the data module over it (FormDatos), a pictures folder "Imagenes" holding
// a JPEG, a corrupt JPEG and a metafile, and rows written through the data
// module's tables: questions (Preguntas), the current exam (Examen) and a
// saved exam (HistoExamen), each row naming its picture as the question
// windows store it (CAMINO "Imagenes/", IMAGEN the file).
//
// The standard bank: two topics ("Aritmética", "Geometría") with two levels
// each ("Básico", "Medio"), two questions per level, the first of "Aritmética /
// Básico" longer than a page (kLineasLarga lines), and the pictures spread
// so each kind follows another: existing, missing, corrupt, metafile, none.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/testing/datos_prueba.h"

namespace marvolen::test {

enum class TImagenPrueba : uint8_t { Existe, Falta, Corrupta, Metafichero, Ninguna };

struct TPreguntaPrueba {
  QString Tema;
  QString Nivel;
  QString Pregunta;
  QString Respuesta;
  TImagenPrueba Imagen = TImagenPrueba::Ninguna;
  int32_t CodTema = 0;
  int32_t CodNivel = 0;
};

class TBancoInformes {
 public:
  static constexpr int32_t kLineasLarga = 140;

  TBancoInformes();

  TDatosPrueba& Datos() { return datos_; }
  // The program folder, ending in "/".
  const std::string& Carpeta() const { return datos_.Carpeta(); }

  // The standard bank described above, in that order.
  static std::vector<TPreguntaPrueba> Estandar();
  // The picture file name a row stores for a kind ("" for none).
  static QString Nombre_Imagen(TImagenPrueba imagen);

  // Appends the questions to Preguntas.
  void Escribir_Preguntas(const std::vector<TPreguntaPrueba>& preguntas);
  // Appends them to Examen in the given order (INDICE 1, 2, ...), with the
  // exam's page header and footer texts.
  void Escribir_Examen(const std::vector<TPreguntaPrueba>& preguntas, const QString& encabezado,
                       const QString& pie);
  // Appends them to HistoExamen as the saved exam Descripcion.
  void Escribir_Historico(const std::vector<TPreguntaPrueba>& preguntas, const QString& descripcion,
                          const QString& encabezado, const QString& pie);

 private:
  TDatosPrueba datos_;
};

}  // namespace marvolen::test
