#include "toolkit/data/field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bcd.h"
#include "platform/code_page.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/date_time.h"
#include "toolkit/data/date_time_field.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/numeric_field.h"
#include "toolkit/data/stream.h"
#include "toolkit/data/string_field.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/data/text_utils.h"

namespace tk {
namespace {

using test::TMemoryDataSet;
using test::TMemoryTable;

// One column of every field class.
std::shared_ptr<TMemoryTable> EveryType() {
  auto table = std::make_shared<TMemoryTable>();
  table->AddField("S", ftString, 10);
  table->AddField("F", ftFixedChar, 5);
  table->AddField("SI", ftSmallint);
  table->AddField("I", ftInteger);
  table->AddField("W", ftWord);
  table->AddField("A", ftAutoInc);
  table->AddField("L", ftLargeint);
  table->AddField("FL", ftFloat);
  table->AddField("C", ftCurrency);
  for (int32_t decimals = 0; decimals <= 4; ++decimals)
    table->AddField("B" + std::to_string(decimals), ftBCD, decimals);
  table->AddField("BO", ftBoolean);
  table->AddField("D", ftDate);
  table->AddField("T", ftTime);
  table->AddField("DT", ftDateTime);
  table->AddField("BY", ftBytes, 4);
  table->AddField("VB", ftVarBytes, 4);
  table->AddField("BL", ftBlob);
  table->AddField("M", ftMemo);
  table->AddField("FM", ftFmtMemo);
  table->AddField("G", ftGraphic);
  table->AddField("TB", ftTypedBinary);
  return table;
}

class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = new TMemoryDataSet(&owner_, table_);
    data_->Open();
    data_->Append();
  }
  TField* F(const char* name) { return data_->FieldByName(name); }
  // The native bytes of a field's value.
  std::vector<uint8_t> Native(const char* name) {
    TField* field = F(name);
    std::vector<uint8_t> bytes(static_cast<size_t>(field->DataSize()));
    EXPECT_TRUE(field->GetData(bytes.data())) << name;
    return bytes;
  }

  TComponent owner_{nullptr};
  std::shared_ptr<TMemoryTable> table_ = EveryType();
  TMemoryDataSet* data_ = nullptr;
};

// Runs a check and gives its result text, or the kind and text of what it
// raised.
std::string Outcome(const std::function<std::string()>& check) {
  try {
    return check();
  } catch (const platform::ECodePageError& e) {
    return std::string("code page error");
  } catch (const platform::EConvertError& e) {
    return std::string("convert: ") + e.what();
  } catch (const EDatabaseError& e) {
    return "database: " + e.Message();
  }
}

TEST_F(FieldTest, AccessorsConvertAndRefuseByClass) {
  using Check = std::function<std::string()>;
  struct Case {
    Check run;
    std::string expected;
  };
  auto set = [](std::function<void()> action, std::function<std::string()> read) -> Check {
    return [=] {
      action();
      return read();
    };
  };
  const Case cases[] = {
      {set([&] { F("S")->SetAsString("Camión"); }, [&] { return F("S")->AsString(); }), "Camión"},
      {set([&] { F("S")->SetAsString("12345678901"); }, [&] { return F("S")->AsString(); }),
       "1234567890"},
      {set([&] { F("S")->SetAsInteger(42); }, [&] { return F("S")->AsString(); }), "42"},
      {set([&] { F("S")->SetAsString("abc"); },
           [&] { return std::to_string(F("S")->AsInteger()); }),
       "convert: 'abc' is not a valid integer value"},
      {set([&] { F("S")->SetAsFloat(2.5); }, [&] { return F("S")->AsString(); }), "2,5"},
      {set([&] { F("F")->SetAsString("ab  "); }, [&] { return F("F")->AsString(); }), "ab"},
      {set([&] { F("SI")->SetAsInteger(-32768); }, [&] { return F("SI")->AsString(); }), "-32768"},
      {set([&] { F("SI")->SetAsInteger(32768); }, [&] { return F("SI")->AsString(); }),
       "database: 32768 is not a valid value for field 'SI'. The allowed range is -32768 to "
       "32767"},
      {set([&] { F("W")->SetAsInteger(-1); }, [&] { return F("W")->AsString(); }),
       "database: -1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
      {set([&] { F("W")->SetAsInteger(65535); }, [&] { return F("W")->AsString(); }), "65535"},
      {set([&] { F("I")->SetAsString("12a"); }, [&] { return F("I")->AsString(); }),
       "convert: '12a' is not a valid integer value"},
      {set([&] { F("I")->SetAsFloat(2.5); }, [&] { return F("I")->AsString(); }), "2"},
      {set([&] { F("I")->SetAsFloat(3e9); }, [&] { return F("I")->AsString(); }),
       "database: 3000000000 is not a valid value for field 'I'. The allowed range is "
       "-2147483648 to 2147483647"},
      {set([&] { F("I")->SetAsInteger(5); }, [&] { return F("I")->AsBoolean() ? "1" : "0"; }),
       "database: Cannot access field 'I' as type Boolean"},
      {set([&] { F("I")->SetAsCurrency(25000); }, [&] { return F("I")->AsString(); }), "2"},
      {set([&] { F("L")->SetAsLargeInt(int64_t{1} << 40); }, [&] { return F("L")->AsString(); }),
       "1099511627776"},
      {set([&] { F("L")->SetAsLargeInt(int64_t{1} << 40); },
           [&] { return std::to_string(F("L")->AsInteger()); }),
       "convert: '1099511627776' is not a valid integer value"},
      {set([&] { F("FL")->SetAsString("1,5"); }, [&] { return F("FL")->AsString(); }), "1,5"},
      {set([&] { F("FL")->SetAsString("1.5"); }, [&] { return F("FL")->AsString(); }),
       "convert: '1.5' is not a valid floating point value"},
      {set([&] { F("C")->SetAsCurrency(12345); }, [&] { return F("C")->AsString(); }), "1,2345"},
      {set([&] { F("B2")->SetAsString("1234,5678"); }, [&] { return F("B2")->AsString(); }),
       "1234,57"},
      {set([&] { F("B2")->SetAsFloat(-0.125); },
           [&] { return std::to_string(F("B2")->AsCurrency()); }),
       "-1200"},
      {set([&] { F("BO")->SetAsString("t"); }, [&] { return F("BO")->AsString(); }), "True"},
      {set([&] { F("BO")->SetAsString("x"); }, [&] { return F("BO")->AsString(); }),
       "database: 'x' is not a valid boolean value for field 'BO'"},
      {set([&] { F("BO")->SetValue(Variant(0)); }, [&] { return F("BO")->AsString(); }), "False"},
      {set([&] { F("D")->SetAsString("29/02/2024"); }, [&] { return F("D")->AsString(); }),
       "29/02/2024"},
      {set([&] { F("D")->SetAsString("30/02/2024"); }, [&] { return F("D")->AsString(); }),
       "convert: '30/02/2024' is not a valid date"},
      {set([&] { F("D")->SetAsDateTime(EncodeDate(2024, 2, 29) + 0.75); },
           [&] { return F("D")->AsString(); }),
       "29/02/2024"},
      {set([&] { F("T")->SetAsString("13:45:10"); }, [&] { return F("T")->AsString(); }),
       "13:45:10"},
      {set([&] { F("DT")->SetAsDateTime(EncodeDate(2024, 2, 29) + 0.5); },
           [&] { return F("DT")->AsString(); }),
       "29/02/2024 12:00:00"},
      {set([&] { F("DT")->SetAsDateTime(1e9); }, [&] { return F("DT")->AsString(); }),
       "convert: Invalid argument to time stamp conversion"},
      {set([&] { F("BY")->SetAsString("ab"); }, [&] { return F("BY")->AsString(); }),
       std::string("ab\0\0", 4)},
      {set([&] { F("VB")->SetAsString("abcdef"); }, [&] { return F("VB")->AsString(); }), "abcd"},
      {set([&] { F("M")->SetAsString("Línea 1\r\nLínea 2"); }, [&] { return F("M")->AsString(); }),
       "Línea 1\r\nLínea 2"},
      {set([&] { F("BL")->SetAsString(std::string("\xFF\x00\x01", 3)); },
           [&] { return F("BL")->AsString(); }),
       std::string("\xFF\x00\x01", 3)},
      {set([&] { F("M")->SetAsInteger(1); }, [&] { return F("M")->AsString(); }),
       "database: Cannot access field 'M' as type Integer"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Outcome(cases[i].run), cases[i].expected) << "case " << i;
}

TEST_F(FieldTest, NullAndClearForEveryClass) {
  for (TField* field : data_->Fields()) {
    SCOPED_TRACE(field->FieldName());
    if (field->DataType() == ftAutoInc) continue;
    std::string text = "1";
    if (field->DataType() == ftBoolean) text = "True";
    if (field->DataType() == ftDate || field->DataType() == ftDateTime) text = "01/01/2024";
    if (field->DataType() == ftTime) text = "10:00";
    field->SetAsString(text);
    EXPECT_FALSE(field->IsNull());
    field->Clear();
    EXPECT_TRUE(field->IsNull());
    EXPECT_TRUE(field->Value().IsNull());
    EXPECT_EQ(field->AsString(), "");
    field->SetValue(Variant(text));
    field->SetValue(Variant::Null());
    EXPECT_TRUE(field->IsNull());
  }
}

TEST_F(FieldTest, NativeFormsMatchHandComputedBytes) {
  auto int32At = [](const std::vector<uint8_t>& bytes) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data(), sizeof(v));
    return v;
  };
  const struct {
    int32_t year, month, day;
    int32_t dayNumber;
  } dates[] = {
      {1899, 12, 30, 693594},  {1, 1, 1, 1}, {2024, 2, 29, 738945}, {2023, 3, 1, 738580},
      {9999, 12, 31, 3652059},
  };
  for (const auto& d : dates) {
    F("D")->SetAsDateTime(EncodeDate(d.year, d.month, d.day));
    EXPECT_EQ(int32At(Native("D")), d.dayNumber) << d.year;
    EXPECT_EQ(F("D")->AsDateTime(), EncodeDate(d.year, d.month, d.day));
  }
  EXPECT_THROW(F("D")->SetAsDateTime(EncodeDate(1, 1, 1) - 1), platform::EConvertError);

  F("T")->SetAsDateTime(EncodeTime(12, 0, 0, 1));
  EXPECT_EQ(int32At(Native("T")), 43200001);
  F("DT")->SetAsDateTime(EncodeDate(2024, 2, 29) + 0.5);
  double msecs = 0;
  std::memcpy(&msecs, Native("DT").data(), sizeof(msecs));
  EXPECT_EQ(msecs, 738945.0 * 86400000.0 + 43200000.0);

  F("SI")->SetAsInteger(-2);
  EXPECT_EQ(Native("SI"), (std::vector<uint8_t>{0xFE, 0xFF}));
  F("W")->SetAsInteger(0x1234);
  EXPECT_EQ(Native("W"), (std::vector<uint8_t>{0x34, 0x12}));
  F("BO")->SetAsBoolean(true);
  EXPECT_EQ(Native("BO"), (std::vector<uint8_t>{1, 0}));
  F("S")->SetAsString("Año");
  EXPECT_EQ(Native("S"), (std::vector<uint8_t>{'A', 0xF1, 'o', 0, 0, 0, 0, 0, 0, 0, 0}));

  // BCD: precision 32, the places, the sign bit, digits right-aligned.
  const struct {
    const char* field;
    int64_t currency;
    uint8_t signPlaces;
    std::vector<uint8_t> tail;  // the last packed bytes
  } bcds[] = {
      {"B0", 15000, 0x00, {0x00, 0x02}},                 // 1.5 -> 2 (half to even)
      {"B1", -12345, 0x81, {0x00, 0x12}},                // -1.2345 -> -1.2
      {"B2", 1250, 0x02, {0x00, 0x12}},                  // 0.125 -> 0.12
      {"B3", 12345678, 0x03, {0x01, 0x23, 0x45, 0x68}},  // 1234.5678 -> 1234.568
      {"B4", -12345678, 0x84, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const auto& b : bcds) {
    SCOPED_TRACE(b.field);
    F(b.field)->SetAsCurrency(b.currency);
    const std::vector<uint8_t> bytes = Native(b.field);
    ASSERT_EQ(bytes.size(), 34u);
    EXPECT_EQ(bytes[0], 32);
    EXPECT_EQ(bytes[1], b.signPlaces);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18 - static_cast<long>(b.tail.size()),
                                   bytes.begin() + 18),
              b.tail);
    for (size_t i = 2; i < 18 - b.tail.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  }
}

TEST_F(FieldTest, TextGoesThroughTheCodePage) {
  TField* s = F("S");
  s->SetAsString("Señor");
  EXPECT_EQ(s->AsString(), "Señor");
  // "ő" has no place in Windows-1252: refused, the value stays.
  EXPECT_THROW(s->SetAsString("Pető"), platform::ECodePageError);
  EXPECT_EQ(s->AsString(), "Señor");
  EXPECT_FALSE(s->IsValidChar(U'ő'));
  EXPECT_TRUE(s->IsValidChar(U'ñ'));
  EXPECT_FALSE(F("I")->IsValidChar(U'a'));
  // The five bytes Windows-1252 leaves undefined pass through both ways.
  const std::string undefined = platform::CodePageToUtf8(1252, "\x81\x8D\x8F\x90\x9D");
  s->SetAsString(undefined);
  EXPECT_EQ(Native("S")[1], 0x8D);
  EXPECT_EQ(s->AsString(), undefined);
  F("M")->SetAsString("Pregunta ¿qué?");
  EXPECT_THROW(F("M")->SetAsString("ő"), platform::ECodePageError);
  EXPECT_EQ(F("M")->AsString(), "Pregunta ¿qué?");
  EXPECT_EQ(F("M")->DisplayText(), "(MEMO)");
  F("M")->Clear();
  EXPECT_EQ(F("M")->DisplayText(), "(Memo)");
}

TEST_F(FieldTest, BlobModifiedMarkBelongsToTheRecordUntilPostCancelOrScroll) {
  auto* memo = static_cast<TBlobField*>(F("M"));
  data_->Cancel();
  table_->AppendValues({"uno"});
  table_->AppendValues({"dos"});
  TDataSource source(nullptr);
  source.SetDataSet(data_);
  TDataLink link;
  link.SetBufferCount(2);
  link.SetDataSource(&source);
  data_->First();
  data_->Edit();
  memo->SetAsString("nuevo");
  EXPECT_TRUE(memo->Modified());
  link.SetActiveRecord(1);  // another row of the window is not marked
  EXPECT_FALSE(memo->Modified());
  link.SetActiveRecord(0);
  EXPECT_TRUE(memo->Modified());
  data_->Post();
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(memo->AsString(), "nuevo");
  data_->Edit();
  memo->SetAsString("descartado");
  data_->Cancel();
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(memo->AsString(), "nuevo");
  EXPECT_EQ(table_->BlobCount(), 1u);  // the cancelled value left the store
  data_->Edit();
  memo->SetAsString("movido");
  data_->Next();  // posts, then scrolls
  EXPECT_FALSE(memo->Modified());
  data_->Prior();
  EXPECT_EQ(memo->AsString(), "movido");
  EXPECT_EQ(table_->BlobCount(), 1u);  // the replaced value left too
  link.SetDataSource(nullptr);
}

// The dataset drops the record state only of the fields that keep some:
// persistent fields that came from another dataset, or came and went, are
// reckoned where they are now.
TEST(FieldRecordState, AScrollDropsTheBlobMarkOfPersistentFieldsWhereverTheyCameFrom) {
  const auto memoTable = [] {
    auto table = std::make_shared<TMemoryTable>();
    table->AddField("M", ftMemo);
    table->AddField("T", ftString, 10);
    for (const char* text : {"uno", "dos"}) table->AppendValues({text, text});
    return table;
  };
  TComponent owner(nullptr);
  auto* before = new TMemoryDataSet(&owner, memoTable());
  auto* data = new TMemoryDataSet(&owner, memoTable());
  auto* memo = new TMemoField(&owner);
  memo->SetFieldName("M");
  memo->SetDataSet(before);
  memo->SetDataSet(data);  // leaves the first dataset for this one
  auto* text = new TStringField(&owner);
  text->SetFieldName("T");
  text->SetSize(10);
  auto* passing = new TStringField(&owner);
  passing->SetFieldName("T");
  passing->SetSize(10);
  passing->SetDataSet(data);  // a field without record state comes and goes
  passing->SetDataSet(nullptr);
  text->SetDataSet(data);
  TDataSource source(nullptr);
  source.SetDataSet(data);
  TDataLink link;
  link.SetBufferCount(2);
  link.SetDataSource(&source);
  data->Open();
  EXPECT_EQ(text->AsString(), "uno");
  memo->SetModified(true);  // a mark left on the row
  ASSERT_TRUE(memo->Modified());
  data->Next();
  data->Prior();  // back on the same row of the window
  EXPECT_FALSE(memo->Modified());
  EXPECT_EQ(memo->AsString(), "uno");
  link.SetDataSource(nullptr);
}

}  // namespace
}  // namespace tk

namespace tk {
namespace {

TEST_F(FieldTest, GettersOfEveryClassConvertOrRefuse) {
  // One value per class, then every getter: its text, or "-" for an access
  // error of the class.
  F("S")->SetAsString("12");
  F("F")->SetAsString("T");
  F("SI")->SetAsInteger(-7);
  F("I")->SetAsInteger(42);
  F("W")->SetAsInteger(7);
  F("L")->SetAsLargeInt(9);
  F("FL")->SetAsFloat(2.5);
  F("C")->SetAsFloat(1.25);
  F("B2")->SetAsString("3,5");
  F("BO")->SetAsBoolean(true);
  F("D")->SetAsDateTime(EncodeDate(2024, 2, 29));
  F("T")->SetAsDateTime(0.5);
  F("DT")->SetAsDateTime(EncodeDate(2024, 2, 29) + 0.25);
  F("BY")->SetAsString("ab");
  F("M")->SetAsString("12");
  auto run = [](const std::function<std::string()>& get) {
    try {
      return get();
    } catch (const EDatabaseError&) {
      return std::string("-");
    } catch (const platform::EConvertError&) {
      return std::string("convert");
    }
  };
  const struct {
    const char* field;
    // AsString, AsInteger, AsFloat, AsCurrency, AsBoolean, AsDateTime, Value
    std::vector<std::string> expected;
  } cases[] = {
      {"S", {"12", "12", "12", "120000", "0", "0,5", "12"}},  // "12" reads as 12:00
      {"F", {"T", "convert", "convert", "convert", "1", "convert", "T"}},
      {"SI", {"-7", "-7", "-7", "-70000", "-", "-", "-7"}},
      {"I", {"42", "42", "42", "420000", "-", "-", "42"}},
      {"W", {"7", "7", "7", "70000", "-", "-", "7"}},
      {"L", {"9", "9", "9", "90000", "-", "-", "9"}},
      {"FL", {"2,5", "2", "2,5", "25000", "-", "-", "2,5"}},
      {"C", {"1,25", "1", "1,25", "12500", "-", "-", "1,25"}},
      {"B2", {"3,5", "4", "3,5", "35000", "-", "-", "3,5"}},
      {"BO", {"True", "1", "-", "-", "1", "-", "True"}},
      {"D", {"29/02/2024", "-", "45351", "-", "-", "45351", "29/02/2024"}},
      {"T", {"12:00:00", "-", "0,5", "-", "-", "0,5", "30/12/1899 12:00:00"}},
      {"DT", {"29/02/2024 6:00:00", "-", "45351,25", "-", "-", "45351,25", "29/02/2024 6:00:00"}},
      {"BY", {std::string("ab\0\0", 4), "-", "-", "-", "-", "-", std::string("ab\0\0", 4)}},
      {"M", {"12", "-", "-", "-", "-", "-", "12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    TField* f = F(c.field);
    const std::vector<std::string> got = {
        run([&] { return f->AsString(); }),
        run([&] { return std::to_string(f->AsInteger()); }),
        run([&] { return FloatToText(f->AsFloat()); }),
        run([&] { return std::to_string(f->AsCurrency()); }),
        run([&] { return std::string(f->AsBoolean() ? "1" : "0"); }),
        run([&] { return FloatToText(f->AsDateTime()); }),
        run([&] { return f->Value().AsString(); }),
    };
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(FieldTest, ValidateChangeAndTextEvents) {
  TField* codigo = F("I");
  std::vector<std::string> log;
  codigo->OnValidate = [&](TField* sender) {
    // The handler reads the value being validated and may refuse it.
    log.push_back("validate " + sender->AsString());
    if (sender->AsInteger() < 0) DatabaseError("negativo");
  };
  codigo->OnChange = [&](TField* sender) { log.push_back("change " + sender->AsString()); };
  codigo->SetAsInteger(5);
  EXPECT_THROW(codigo->SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(codigo->AsInteger(), 5);
  EXPECT_EQ(log, (std::vector<std::string>{"validate 5", "change 5", "validate -1"}));

  TField* tema = F("S");
  tema->OnGetText = [](TField* sender, std::string& text, bool display) {
    text = (display ? "[" : "") + sender->AsString() + (display ? "]" : "");
  };
  tema->OnSetText = [](TField* sender, const std::string& text) {
    sender->SetAsString(UpperCaseAscii(text));
  };
  tema->SetText("abc");
  EXPECT_EQ(tema->AsString(), "ABC");
  EXPECT_EQ(tema->Text(), "ABC");
  EXPECT_EQ(tema->DisplayText(), "[ABC]");
  EXPECT_EQ(tema->DisplayLabel(), "S");
  tema->SetDisplayLabel("Tema");
  EXPECT_EQ(tema->DisplayName(), "Tema");
  auto* fecha = static_cast<TDateTimeField*>(F("D"));
  fecha->SetAsDateTime(EncodeDate(2024, 3, 2));
  fecha->SetDisplayFormat("dddd d");
  EXPECT_EQ(fecha->DisplayText(), "sábado 2");
  EXPECT_EQ(fecha->Text(), "02/03/2024");
  EXPECT_EQ(F("I")->Alignment(), taRightJustify);
}

TEST_F(FieldTest, AssignCopiesValuesAcrossClassesAndBlobsThroughStreams) {
  F("I")->SetAsInteger(12);
  F("S")->Assign(F("I"));
  EXPECT_EQ(F("S")->AsString(), "12");
  F("FL")->Assign(F("S"));
  EXPECT_EQ(F("FL")->AsFloat(), 12.0);
  F("S")->Assign(nullptr);
  EXPECT_TRUE(F("S")->IsNull());
  auto* memo = static_cast<TBlobField*>(F("M"));
  auto* blob = static_cast<TBlobField*>(F("BL"));
  memo->SetAsString("Acción");
  blob->Assign(memo);  // raw bytes, in the code page
  EXPECT_EQ(blob->AsString(), "Acci\xF3n");
  TMemoryStream stream;
  memo->SaveToStream(stream);
  EXPECT_EQ(stream.View(), "Acci\xF3n");
  stream.Clear();
  stream.WriteBuffer("otra", 4);
  stream.SetPosition(0);
  memo->LoadFromStream(stream);
  EXPECT_EQ(memo->AsString(), "otra");
  EXPECT_EQ(memo->BlobSize(), 4);
  std::vector<uint8_t> whole;
  EXPECT_EQ(data_->GetBlobFieldData(memo->FieldNo(), whole), 4);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), "otra");
  data_->Cancel();
  table_->AppendValues({"fila"});
  data_->Refresh();
  try {
    memo->SetAsString("fuera de edición");
    FAIL() << "wrote outside an edit";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), kNotEditing);
  }
}

// A list dataset that counts the searches lookup fields make in it.
class TCountingLookups : public TMemoryDataSet {
 public:
  using TMemoryDataSet::TMemoryDataSet;
  ~TCountingLookups() override { Close(); }
  Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                 std::string_view resultFields) override {
    ++Searches;
    return TMemoryDataSet::Lookup(keyFields, keyValues, resultFields);
  }
  int32_t Searches = 0;
};

// Questions of 40 rows over three levels (CODNIVEL 1..3, null in every tenth)
// and two topics, with the lookups sNivel (by CODNIVEL) and sTexto (by
// CODTEMA;CODNIVEL).
class LookupCacheTest : public ::testing::Test {
 protected:
  LookupCacheTest() {
    levelTable_->AddField("CODIGO", ftInteger);
    levelTable_->AddField("NIVEL", ftString, 20);
    for (const auto& [code, name] : {std::pair{1, "Básico"}, {2, "Medio"}, {3, "Avanzado"}})
      levelTable_->AppendValues({code, name});
    auto texts = std::make_shared<TMemoryTable>();
    texts->AddField("CODTEMA", ftInteger);
    texts->AddField("CODNIVEL", ftInteger);
    texts->AddField("TEXTO", ftString, 20);
    for (int32_t topic = 1; topic <= 2; ++topic)
      for (int32_t level = 1; level <= 3; ++level)
        texts->AppendValues(
            {topic, level, "T" + std::to_string(topic) + "N" + std::to_string(level)});
    auto questions = std::make_shared<TMemoryTable>();
    questions->AddField("CODIGO", ftInteger);
    questions->AddField("CODTEMA", ftInteger);
    questions->AddField("CODNIVEL", ftInteger);
    for (int32_t i = 1; i <= 40; ++i)
      questions->AppendValues({i, i % 2 + 1, i % 10 == 0 ? Variant::Null() : Variant(i % 3 + 1)});
    levels_ = new TCountingLookups(&owner_, levelTable_);
    texts_ = new TCountingLookups(&owner_, texts);
    questions_ = new TMemoryDataSet(&owner_, questions);
    for (const char* name : {"CODIGO", "CODTEMA", "CODNIVEL"}) {
      TField* field = CreateFieldOfType(ftInteger, &owner_, name);
      field->SetFieldName(name);
      field->SetDataSet(questions_);
    }
    nivel_ = AddLookup("sNivel", levels_, "CODNIVEL", "CODIGO", "NIVEL");
    texto_ = AddLookup("sTexto", texts_, "CODTEMA;CODNIVEL", "CODTEMA;CODNIVEL", "TEXTO");
    levels_->Open();
    texts_->Open();
    questions_->Open();
  }

  TField* AddLookup(const char* name, TDataSet* list, const char* keys, const char* listKeys,
                    const char* result) {
    auto* field = new TStringField(&owner_);
    field->SetFieldName(name);
    field->SetSize(20);
    field->SetFieldKind(fkLookup);
    field->SetLookupDataSet(list);
    field->SetKeyFields(keys);
    field->SetLookupKeyFields(listKeys);
    field->SetLookupResultField(result);
    field->SetDataSet(questions_);
    return field;
  }

  // "sNivel/sTexto" of every question, from the first.
  std::vector<std::string> Scroll() {
    std::vector<std::string> seen;
    for (questions_->First(); !questions_->Eof(); questions_->Next())
      seen.push_back(nivel_->AsString() + "/" + texto_->AsString());
    return seen;
  }
  // What the lookups must show when level 2 is called name2.
  static std::vector<std::string> Expected(const std::string& name2) {
    const std::string names[] = {"Básico", name2, "Avanzado"};
    std::vector<std::string> rows;
    for (int32_t i = 1; i <= 40; ++i) {
      if (i % 10 == 0) {
        rows.push_back("/");
        continue;
      }
      const int32_t level = i % 3 + 1;
      rows.push_back(names[level - 1] + "/T" + std::to_string(i % 2 + 1) + "N" +
                     std::to_string(level));
    }
    return rows;
  }

  std::shared_ptr<TMemoryTable> levelTable_ = std::make_shared<TMemoryTable>();
  TComponent owner_{nullptr};
  TCountingLookups* levels_ = nullptr;
  TCountingLookups* texts_ = nullptr;
  TMemoryDataSet* questions_ = nullptr;
  TField* nivel_ = nullptr;
  TField* texto_ = nullptr;
};

// Each key value (a null one, and two-field keys, included) is searched
// once however often the rows are read, until the list dataset sends a data
// event (a post, a scroll) or the questions refresh; then the new values show.
TEST_F(LookupCacheTest, EachKeyIsSearchedOnceUntilTheListChangesOrTheDataSetRefreshes) {
  EXPECT_EQ(Scroll(), Expected("Medio"));
  // Three levels and the null key; six topic-level pairs and one with a null.
  EXPECT_EQ(levels_->Searches, 4);
  EXPECT_EQ(texts_->Searches, 7);
  EXPECT_EQ(Scroll(), Expected("Medio"));
  EXPECT_EQ(levels_->Searches, 4);
  EXPECT_EQ(texts_->Searches, 7);

  // A post in the list dataset shows at once.
  ASSERT_TRUE(levels_->Locate("CODIGO", Variant(2), {}));
  levels_->Edit();
  levels_->FieldByName("NIVEL")->SetAsString("Intermedio");
  levels_->Post();
  const int32_t before = levels_->Searches;
  EXPECT_EQ(Scroll(), Expected("Intermedio"));
  EXPECT_EQ(levels_->Searches - before, 4);
  EXPECT_EQ(texts_->Searches, 7);

  // A change the list dataset does not announce (another dataset over the
  // same table, as another program) shows once the questions refresh.
  TMemoryDataSet other(nullptr, levelTable_);
  other.Open();
  ASSERT_TRUE(other.Locate("CODIGO", Variant(2), {}));
  other.Edit();
  other.FieldByName("NIVEL")->SetAsString("Normal");
  other.Post();
  EXPECT_EQ(Scroll(), Expected("Intermedio"));
  questions_->Refresh();
  EXPECT_EQ(Scroll(), Expected("Normal"));
  other.Close();

  // Moving in the list dataset is a data event too.
  const int32_t beforeScroll = levels_->Searches;
  levels_->First();
  levels_->Next();
  EXPECT_EQ(Scroll(), Expected("Normal"));
  EXPECT_EQ(levels_->Searches - beforeScroll, 4);
  // A closed list gives no values.
  levels_->Close();
  questions_->Refresh();
  EXPECT_EQ(nivel_->AsString(), "");
}

// A lookup follows the key fields it names: new KeyFields while open, and
// a key field replaced by another of the same name between openings.
TEST_F(LookupCacheTest, KeyFieldsAreTheOnesNamedAtEachOpening) {
  // By topic (1 and 2) the levels read "Básico" and "Medio".
  nivel_->SetKeyFields("CODTEMA");
  questions_->First();
  for (int32_t i = 1; i <= 40; ++i, questions_->Next())
    EXPECT_EQ(nivel_->AsString(), i % 2 == 0 ? "Básico" : "Medio") << "row " << i;
  nivel_->SetKeyFields("CODNIVEL");
  EXPECT_EQ(Scroll(), Expected("Medio"));

  // The closed dataset gets a new CODNIVEL field; the old one is gone.
  questions_->Close();
  delete questions_->FieldByName("CODNIVEL");
  TField* level = CreateFieldOfType(ftInteger, &owner_, "CODNIVEL");
  level->SetFieldName("CODNIVEL");
  level->SetDataSet(questions_);
  questions_->Open();
  EXPECT_EQ(Scroll(), Expected("Medio"));
}

// A lookup keyed by a field of each type, over key values that differ in
// their high bytes only (and texts, keyed by their values): each row shows
// the name of its key, each key (the null one included) is searched once
// however often the rows are read, and a name changed through the list
// dataset shows at once.
TEST(LookupKeyTypes, EachKeyShowsItsNameAndIsSearchedOnceUntilTheListChanges) {
  struct TKeyCase {
    TFieldType type;
    std::vector<Variant> keys;  // key j named "Nj"
  };
  const std::vector<TKeyCase> cases = {
      {ftSmallint, {Variant(1), Variant(257), Variant(513)}},
      {ftInteger, {Variant(1), Variant(65537), Variant(16777217)}},
      {ftWord, {Variant(1), Variant(257), Variant(65281)}},
      {ftLargeint,
       {Variant(int64_t{1}), Variant(int64_t{1} + (int64_t{1} << 40)),
        Variant(int64_t{1} + (int64_t{1} << 56))}},
      {ftBoolean, {Variant(false), Variant(true)}},
      {ftFloat, {Variant(1.0), Variant(1.5), Variant(-1.0)}},
      {ftCurrency, {Variant(1.0), Variant(1.5), Variant(-1.0)}},
      {ftDate, {Variant::DateTime(45000), Variant::DateTime(45256), Variant::DateTime(110536)}},
      {ftTime, {Variant::DateTime(0.25), Variant::DateTime(0.5), Variant::DateTime(0.75)}},
      {ftDateTime,
       {Variant::DateTime(45000.5), Variant::DateTime(45001.5), Variant::DateTime(45000.75)}},
      {ftString, {Variant("uno"), Variant("unos"), Variant("dos")}},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type));
    const int32_t size = c.type == ftString ? 10 : 0;
    auto list = std::make_shared<TMemoryTable>();
    list->AddField("K", c.type, size);
    list->AddField("NOMBRE", ftString, 20);
    for (size_t j = 0; j < c.keys.size(); ++j)
      list->AppendValues({c.keys[j], "N" + std::to_string(j + 1)});
    // Row i has key (i - 1) mod n, none in every fourth row.
    auto rows = std::make_shared<TMemoryTable>();
    rows->AddField("K", c.type, size);
    for (size_t i = 1; i <= 12; ++i)
      rows->AppendValues({i % 4 == 0 ? Variant::Null() : c.keys[(i - 1) % c.keys.size()]});
    TComponent owner(nullptr);
    auto* names = new TCountingLookups(&owner, list);
    auto* data = new TMemoryDataSet(&owner, rows);
    TField* key = CreateFieldOfType(c.type, &owner, "K");
    key->SetFieldName("K");
    if (size > 0) key->SetSize(size);
    key->SetDataSet(data);
    auto* name = new TStringField(&owner);
    name->SetFieldName("sNombre");
    name->SetSize(20);
    name->SetFieldKind(fkLookup);
    name->SetLookupDataSet(names);
    name->SetKeyFields("K");
    name->SetLookupKeyFields("K");
    name->SetLookupResultField("NOMBRE");
    name->SetDataSet(data);
    names->Open();
    data->Open();
    const auto scroll = [&] {
      std::vector<std::string> seen;
      for (data->First(); !data->Eof(); data->Next()) seen.push_back(name->AsString());
      return seen;
    };
    const auto expected = [&](const std::string& second) {
      std::vector<std::string> shown;
      for (size_t i = 1; i <= 12; ++i) {
        const size_t j = (i - 1) % c.keys.size();
        shown.push_back(i % 4 == 0 ? std::string() : j == 1 ? second : "N" + std::to_string(j + 1));
      }
      return shown;
    };
    const int32_t distinct = static_cast<int32_t>(c.keys.size()) + 1;
    EXPECT_EQ(scroll(), expected("N2"));
    EXPECT_EQ(names->Searches, distinct);
    EXPECT_EQ(scroll(), expected("N2"));
    EXPECT_EQ(names->Searches, distinct);

    names->First();
    names->Next();
    names->Edit();
    names->FieldByName("NOMBRE")->SetAsString("Cambiado");
    names->Post();
    EXPECT_EQ(scroll(), expected("Cambiado"));
    EXPECT_EQ(names->Searches, 2 * distinct);
    data->Close();
    names->Close();
  }
}

// Texts of every size read back whole, short ones and ones longer than the
// field's scratch block alike: plain texts as stored, fixed ones without
// their trailing blanks, Null as nothing.
TEST(StringFieldSizes, TextsOfEverySizeReadBackWhole) {
  for (const int32_t size : {1, 10, 255, 256, 300, 4000}) {
    SCOPED_TRACE("size " + std::to_string(size));
    auto table = std::make_shared<TMemoryTable>();
    table->AddField("S", ftString, size);
    table->AddField("F", ftFixedChar, size);
    TComponent owner(nullptr);
    auto* data = new TMemoryDataSet(&owner, table);
    data->Open();
    data->Append();
    auto* plain = dynamic_cast<TStringField*>(data->FieldByName("S"));
    auto* fixed = dynamic_cast<TStringField*>(data->FieldByName("F"));
    EXPECT_EQ(plain->AsString(), "");
    EXPECT_TRUE(plain->Value().IsNull());
    std::string bytes;
    EXPECT_FALSE(plain->GetValue(bytes));
    // Fills the field: "Ñ" (one byte in 1252) then letters, the last
    // character a blank.
    std::string text = "\xC3\x91";
    for (int32_t i = 1; i < size - 1; ++i) text += static_cast<char>('a' + i % 26);
    if (size > 1) text += ' ';
    plain->SetAsString(text);
    fixed->SetAsString(text);
    EXPECT_EQ(plain->AsString(), text);
    EXPECT_EQ(plain->Value().AsString(), text);
    ASSERT_TRUE(plain->GetValue(bytes));
    EXPECT_EQ(bytes, platform::Utf8ToCodePage(1252, text));
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    EXPECT_EQ(fixed->AsString(), trimmed);
    EXPECT_EQ(fixed->Value().AsString(), trimmed);
  }
}

}  // namespace
}  // namespace tk
