// The rich edit box: a document read from an RTF file into a flat,
// read-only box with a vertical scroll bar, and the files it refuses.
#include "toolkit/ui/rich_edit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTextBlock>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"
#include "toolkit/data/stream.h"
#include "toolkit/ui/event_guard.h"
#include "toolkit/ui/form.h"
#include "toolkit/ui/testing/ui_test_kit.h"

namespace tk {
namespace {

constexpr const char* kLicence =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
    "{\\colortbl;\\red0\\green0\\blue128;}"
    "{\\*\\generator Marvolen;}\\pard\\cf1\\b\\fs28 Licencia de uso\\b0\\cf0\\fs20\\par\\par "
    "Marvolen se distribuye con la esperanza de que sea \\ul \\'fatil\\ulnone , pero "
    "SIN NINGUNA GARANT\\'cdA.\\par "
    "\\i Puede copiarlo y modificarlo\\i0  seg\\u250?n las condiciones de la licencia.\\par}";

// Must return void for ASSERT_TRUE; a failure ends this helper but not the test that called it.
// The file is closed on return, so the bytes are on hand for the load that follows.
void WriteFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// A shown form filled by one read-only, flat rich edit. The form owns the edit, so edit_ is a
// plain pointer that is valid as long as form_.
class RichEditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // File names are appended to this path directly, so the separator has to come from the path
    // itself.
    folder_ = QString::fromStdString(temp_.Path());
    form_.reset(CreateForm<TForm>(nullptr));
    form_->SetCaption(QString::fromUtf8("Información sobre Marvolen V1.20"));
    form_->SetClientSize(420, 300);
    edit_ = new TRichEdit(form_.get());
    edit_->SetName(QStringLiteral("ReLicencia"));
    edit_->SetAlign(alClient);
    edit_->SetReadOnly(true);
    edit_->SetScrollBars(ssVertical);
    edit_->SetCtl3D(false);
    // Shown last, with the box fully set up; the tests ask whether the scroll bars are visible,
    // which Qt answers with false in a hidden window.
    test::ShowAndActivate(form_.get());
  }

  // Loads as a window's event would: an error goes to the exception hook.
  void LoadInEvent(const QString& path) {
    // The edit is passed as the sender, which the tests compare with the sender the hook receives.
    Fire(edit_, [&] { edit_->LoadFromFile(path); });
  }

  platform::test::TTempFolder temp_;
  QString folder_;
  std::unique_ptr<TForm> form_;
  TRichEdit* edit_ = nullptr;
};

TEST_F(RichEditWindow, ShowsTheFormattedDocumentFlatWithAVerticalScrollBar) {
  const QString path = folder_ + QStringLiteral("Licencia.rtf");
  WriteFile(path, kLicence);
  // Installed before the load, so that a failed load shows up as a count instead of passing
  // unseen.
  test::RecordingHook hook;
  LoadInEvent(path);
  EXPECT_EQ(hook.Count(), 0);
  // The two \par after the title give an empty line, and the final \par gives the closing "\n",
  // with an empty last paragraph behind it.
  EXPECT_EQ(edit_->Text(),
            QString::fromUtf8("Licencia de uso\n\nMarvolen se distribuye con la esperanza de que "
                              "sea útil, pero SIN NINGUNA GARANTÍA.\nPuede copiarlo y modificarlo "
                              "según las condiciones de la licencia.\n"));
  const QTextBlock title = edit_->document()->begin();
  // The first fragment is the title's run; \b0, \cf0 and \fs20 come after its last letter and must
  // not affect it.
  const QTextCharFormat titleFormat = title.begin().fragment().charFormat();
  EXPECT_EQ(titleFormat.fontWeight(), QFont::Bold);
  EXPECT_EQ(titleFormat.fontPointSize(), 14.0);
  EXPECT_EQ(titleFormat.foreground().color(), QColor(0, 0, 128));
  EXPECT_TRUE(edit_->ReadOnly());
  EXPECT_TRUE(edit_->isReadOnly());
  EXPECT_EQ(edit_->frameShape(), QFrame::Box);
  EXPECT_EQ(edit_->frameShadow(), QFrame::Plain);
  EXPECT_EQ(edit_->lineWidth(), 1);
  EXPECT_TRUE(edit_->verticalScrollBar()->isVisible());
  EXPECT_FALSE(edit_->horizontalScrollBar()->isVisible());
  // The box shows the document from its beginning.
  EXPECT_EQ(edit_->verticalScrollBar()->value(), 0);
  // The reader inserts at the document's start, so without the move at the end of LoadFromFile
  // this would be the text's length.
  EXPECT_EQ(edit_->textCursor().position(), 0);
  test::ProcessEvents(50);
  test::Screenshot(QStringLiteral("rich_edit_licence"));
  // Read again, the file's new text replaces the old.
  WriteFile(path, "{\\rtf1 Segunda versi\\'f3n}");
  // \'f3 is "ó". The box still holds the first document here, so this also shows that loading does
  // not append.
  LoadInEvent(path);
  EXPECT_EQ(edit_->Text(), QString::fromUtf8("Segunda versión"));
}

// Each failure reaches the exception hook once, with the box as the sender,
// and leaves the box empty.
TEST_F(RichEditWindow, AFileThatCannotBeShownReachesTheHookOnceAndLeavesTheBoxEmpty) {
  enum TKind { kOpen, kRead, kRtf };
  // The kind selects which fields count: kOpen checks message and osError, kRead just osError, and
  // kRtf the message and the file's path.
  struct Case {
    const char* name;
    const char* file;  // written when not null
    const char* message;
    TKind kind;
    int32_t osError;    // of the open or read that fails
    bool failingReads;  // the disk refuses every read
  };
  // 7 + 2000 + 1 = 2008 bytes, over the limit of 1024 set below. The table keeps a pointer into
  // this string, so it must outlive the cases.
  const std::string large = "{\\rtf1 " + std::string(2000, 'x') + "}";
  const Case cases[] = {
      {"missing", nullptr, "Cannot open file", kOpen, 2, false},
      {"a folder", nullptr, "Cannot open file", kOpen, 5, false},
      {"unreadable", kLicence, "", kRead, 1117, true},
      {"plain text", "Licencia de uso", "does not start with", kRtf, 0, false},
      {"truncated", "{\\rtf1 Licencia {\\b de uso", "open group", kRtf, 0, false},
      {"too large", large.c_str(), "larger than 1024 bytes", kRtf, 0, false},
  };
  // The licence text fits in 1024 bytes, so the "unreadable" case passes the size check and fails
  // in the read itself.
  edit_->SetLimits({.MaxDepth = 16, .MaxBytes = 1024});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder_ + QString::fromUtf8(c.name) + QStringLiteral(".rtf");
    if (std::string(c.name) == "a folder") {
      ASSERT_TRUE(QDir().mkpath(path));
    } else if (c.file != nullptr) {
      WriteFile(path, c.file);
    }
    // Old text in the box, so that finding it empty afterwards proves the load cleared it.
    edit_->setPlainText(QStringLiteral("documento anterior"));
    // Keeps the exception alive after the handler returns, so it can be thrown again and sorted by
    // type below.
    std::exception_ptr error;
    int32_t reports = 0;
    const TExceptionHandler previous =
        SetExceptionHandler([&](std::exception_ptr raised, TObject* sender) {
          error = raised;
          ++reports;
          EXPECT_EQ(sender, edit_);
        });
    {
      // The faults end with this block; writing the next case's file and the checks below run
      // without them.
      platform::test::TScopedOsFaults faults;
      if (c.failingReads) {
        faults.Add({platform::test::TOsCall::Read, EIO, 0, -1});
        faults.Add({platform::test::TOsCall::Pread, EIO, 0, -1});
      }
      LoadInEvent(path);
    }
    // Restored before the first ASSERT: the handler refers to this loop's locals, and an early
    // return would leave it installed after they are gone.
    SetExceptionHandler(previous);
    // Also guards the rethrow, which needs an exception to have been stored.
    ASSERT_EQ(reports, 1);
    try {
      std::rethrow_exception(error);
    } catch (const ERtfError& e) {
      EXPECT_EQ(c.kind, kRtf) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos) << e.what();
    } catch (const EFOpenError& e) {
      EXPECT_EQ(c.kind, kOpen) << e.what();
      EXPECT_EQ(e.OSError(), c.osError);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const EReadError& e) {
      EXPECT_EQ(c.kind, kRead) << e.what();
      // The EIO injected above is expected to arrive as the table's error code, 1117.
      EXPECT_EQ(e.ErrorCode, c.osError);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected error: " << e.what();
    }
    EXPECT_TRUE(edit_->document()->isEmpty());
    EXPECT_EQ(edit_->Text(), QString());
  }
}

// A missing document is reported with its name; once it exists, the next
// load shows it and reports nothing.
TEST_F(RichEditWindow, AMissingDocumentIsReportedByNameAndShownOnceWritten) {
  test::RecordingHook hook;
  const QString missing = folder_ + QStringLiteral("Informacion.rtf");
  LoadInEvent(missing);
  // ASSERT rather than EXPECT, since the next lines read the first entry.
  ASSERT_EQ(hook.Count(), 1);
  EXPECT_NE(hook.Entries()[0].message.find("Informacion.rtf"), std::string::npos);
  EXPECT_EQ(hook.Entries()[0].sender, edit_);
  WriteFile(missing, kLicence);
  LoadInEvent(missing);
  // Still 1: the hook keeps the earlier report, so a second one would make it 2.
  EXPECT_EQ(hook.Count(), 1);
  EXPECT_FALSE(edit_->document()->isEmpty());
}

}  // namespace
}  // namespace tk
