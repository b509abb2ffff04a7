#pragma once
// The values of the golden parameter buffer (engine/sql/testing/
// parameter_golden.h) given to a query's parameters ENTERO, REAL, IMPORTE,
// FECHA, HORA, TEXTO, FIJO, NOTA, DATOS and NADA, as a program would set
// them: the buffer the query builds from them must be the golden one.
//
// Header-only.

#include <string>

#include "engine/dataset/ordo_query.h"
#include "engine/sql/testing/parameter_golden.h"
#include "toolkit/data/field_type.h"
#include "toolkit/data/params.h"

namespace ordo::test {

// The parameter references of the golden values, in their order.
inline constexpr const char* kGoldenParameterList =
    ":ENTERO, :REAL, :IMPORTE, :FECHA, :HORA, :TEXTO, :FIJO, :NOTA, :DATOS, :NADA";

inline void SetGoldenParameterValues(TOrdoQuery& query) {
  // The value first: each typed setter also sets its own type.
  query.ParamByName("ENTERO")->SetAsInteger(123456);
  query.ParamByName("REAL")->SetAsFloat(2.5);
  query.ParamByName("IMPORTE")->SetAsCurrency(123456);
  query.ParamByName("IMPORTE")->SetDataType(tk::ftBCD);
  query.ParamByName("FECHA")->SetAsDate(738000 - 693594.0);
  query.ParamByName("HORA")->SetAsDateTime(3723000 / 86400000.0);
  query.ParamByName("HORA")->SetDataType(tk::ftTime);
  query.ParamByName("TEXTO")->SetAsString("año");
  query.ParamByName("FIJO")->SetAsString("ab  ");
  query.ParamByName("FIJO")->SetDataType(tk::ftFixedChar);
  query.ParamByName("NOTA")->SetAsString(std::string(sql::test::kGoldenMemo));
  query.ParamByName("NOTA")->SetDataType(tk::ftMemo);
  query.ParamByName("DATOS")->SetAsString(std::string(sql::test::kGoldenBlob));
  query.ParamByName("DATOS")->SetDataType(tk::ftBlob);
  query.ParamByName("NADA")->SetDataType(tk::ftInteger);
}

}  // namespace ordo::test
