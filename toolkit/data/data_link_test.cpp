#include "toolkit/data/data_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/data/data_source.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/testing/memory_data_set.h"
#include "toolkit/data/testing/recording_link.h"

namespace tk {
namespace {

using test::TMemoryDataSet;
using test::TMemoryTable;
using test::TRecordingLink;

std::shared_ptr<TMemoryTable> Topics(int32_t rows) {
  auto table = std::make_shared<TMemoryTable>();
  table->AddField("CODIGO", ftInteger);
  table->AddField("TEMA", ftString, 40);
  for (int32_t i = 1; i <= rows; ++i) table->AppendValues({i, "Tema " + std::to_string(i)});
  return table;
}

TEST(DataLink, LinksHearStateRecordScrollAndUpdateEvents) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, Topics(5));
  auto* source = new TDataSource(&owner);
  source->SetDataSet(data);
  TRecordingLink link;
  link.SetBufferCount(3);
  link.SetDataSource(source);
  data->Open();
  data->MoveBy(2);  // inside the window of 3
  data->Next();     // one row scrolls in
  data->Edit();
  data->FieldByName("TEMA")->SetAsString("x");
  data->Post();
  data->Close();
  // Every move and edit first asks the controls to finish their own edits
  // ("check").
  const std::vector<std::string> expected = {
      "active",                                 // open
      "check",       "scrolled 0",              // moving inside the window
      "check",       "scrolled 1",              // the window moved by one row
      "check",       "editing",    "record -",  // edit
      "record TEMA",                            // a field changed
      "update",      "check",      "browsing",  // post: controls write, browse mode, state
      "changed",                                // the window is read again
      "inactive"};
  EXPECT_EQ(link.Log, expected);
}

TEST(DataLink, DisableControlsNestsAndEndsWithOneNotice) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, Topics(5));
  auto* source = new TDataSource(&owner);
  source->SetDataSet(data);
  TRecordingLink link;
  link.SetDataSource(source);
  data->Open();
  link.Log.clear();
  data->DisableControls();
  data->DisableControls();
  data->Next();
  data->Last();
  data->EnableControls();
  EXPECT_TRUE(data->ControlsDisabled());
  EXPECT_TRUE(link.Log.empty());
  data->EnableControls();
  EXPECT_FALSE(data->ControlsDisabled());
  EXPECT_EQ(link.Log, (std::vector<std::string>{"changed"}));
  // A state that changed while disabled is announced first.
  link.Log.clear();
  data->DisableControls();
  data->Edit();
  data->EnableControls();
  EXPECT_EQ(link.Log, (std::vector<std::string>{"editing", "changed"}));
}

TEST(DataLink, FreeingASourceOrADataSetDetachesWhatHangsOnIt) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* data = new TMemoryDataSet(owner.get(), Topics(2));
  auto* source = new TDataSource(owner.get());
  source->SetDataSet(data);
  TRecordingLink link;
  link.SetDataSource(source);
  data->Open();
  EXPECT_TRUE(link.Active());
  delete source;
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());

  TComponent otherOwner(nullptr);
  auto* second = new TDataSource(&otherOwner);  // another owner: freed later
  second->SetDataSet(data);
  link.SetDataSource(second);
  EXPECT_TRUE(link.Active());
  owner.reset();  // frees the dataset
  EXPECT_EQ(second->DataSet(), nullptr);
  EXPECT_EQ(second->State(), dsInactive);
  EXPECT_FALSE(link.Active());
}

TEST(DataLink, CircularLinksAreRefused) {
  TComponent owner(nullptr);
  auto table = Topics(1);
  auto* master = new TMemoryDataSet(&owner, table);
  auto* detail = new TMemoryDataSet(&owner, table);
  auto* masterSource = new TDataSource(&owner);
  auto* detailSource = new TDataSource(&owner);
  masterSource->SetDataSet(master);
  detailSource->SetDataSet(detail);
  detail->SetMasterSource(masterSource);
  try {
    master->SetMasterSource(detailSource);
    FAIL() << "circular link accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), kCircularDataLink);
  }
  EXPECT_THROW(detail->SetMasterSource(detailSource), EDatabaseError);
  EXPECT_TRUE(masterSource->IsLinkedTo(detail));
  EXPECT_FALSE(detailSource->IsLinkedTo(master));
}

TEST(DataLink, MasterChangeFiresForARecordChangeOrALinkFieldOnly) {
  TComponent owner(nullptr);
  auto* master = new TMemoryDataSet(&owner, Topics(3));
  auto* source = new TDataSource(&owner);
  source->SetDataSet(master);
  auto* detail = new TMemoryDataSet(&owner, Topics(3));
  TMasterDataLink link(detail);
  int32_t changes = 0;
  int32_t disables = 0;
  link.OnMasterChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &link);
    ++changes;
  };
  link.OnMasterDisable = [&](TObject*) { ++disables; };
  link.SetFieldNames("CODIGO");
  link.SetDataSource(source);
  detail->Open();
  master->Open();
  ASSERT_EQ(link.Fields().size(), 1u);
  EXPECT_EQ(link.Fields()[0], master->FieldByName("CODIGO"));
  const int32_t afterOpen = changes;
  EXPECT_EQ(afterOpen, 1);
  master->Next();  // a scroll: the record changed
  EXPECT_EQ(changes, 2);
  master->Edit();  // record change without a field
  EXPECT_EQ(changes, 3);
  master->FieldByName("TEMA")->SetAsString("otro");  // not a link field
  EXPECT_EQ(changes, 3);
  master->FieldByName("CODIGO")->SetAsInteger(7);  // a link field
  EXPECT_EQ(changes, 4);
  master->Cancel();
  master->Close();
  EXPECT_EQ(disables, 1);
  EXPECT_TRUE(link.Fields().empty());
  // An unknown name fails when the link becomes active.
  link.SetFieldNames("NADA");
  EXPECT_THROW(master->Open(), EDatabaseError);
}

TEST(DataLink, DataSourceEventsAndEnabled) {
  TComponent owner(nullptr);
  auto* data = new TMemoryDataSet(&owner, Topics(2));
  auto* source = new TDataSource(&owner);
  std::vector<std::string> log;
  source->OnStateChange = [&](TObject* sender) {
    EXPECT_EQ(sender, source);
    log.push_back("state " + std::to_string(source->State()));
  };
  source->OnDataChange = [&](TObject*, TField* field) {
    log.push_back("data " + (field != nullptr ? field->FieldName() : std::string("-")));
  };
  source->SetDataSet(data);
  TRecordingLink link;
  link.SetDataSource(source);
  data->Open();
  data->Edit();
  data->FieldByName("TEMA")->SetAsString("x");
  data->Cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"state 1", "data -", "state 2", "data -", "data TEMA",
                                           "state 1", "data -"}));
  source->SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source->State(), dsInactive);
  source->SetEnabled(true);
  EXPECT_TRUE(link.Active());
  // AutoEdit lets a control start the edit; without it nothing happens.
  source->SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(data->State(), dsBrowse);
  source->SetAutoEdit(true);
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(data->State(), dsEdit);
  link.SetDataSource(nullptr);
}


// A receiver that detaches another, or attaches a new one, while an event
// goes round: the detached one hears nothing more, the new one only the
// next event, every other exactly once. One, a few and many receivers, on
// the links of a source and on the sources of a dataset.
TEST(DataLink, ReceiversChangedDuringAnEventMissOnlyWhatTheyShould) {
  for (const int32_t count : {1, 3, 12}) {
    SCOPED_TRACE("receivers: " + std::to_string(count));
    {
      TComponent owner(nullptr);
      auto* data = new TMemoryDataSet(&owner, Topics(5));
      auto* source = new TDataSource(&owner);
      source->SetDataSet(data);
      // The first link's scroll takes the last one off (itself when it is
      // alone) and puts a new one on.
      struct TSwappingLink : TRecordingLink {
        std::function<void()> OnScroll;
        void DataSetScrolled(int32_t distance) override {
          TRecordingLink::DataSetScrolled(distance);
          if (OnScroll) std::exchange(OnScroll, nullptr)();
        }
      } first;
      first.SetDataSource(source);
      std::vector<std::unique_ptr<TRecordingLink>> others;
      for (int32_t i = 1; i < count; ++i) {
        others.push_back(std::make_unique<TRecordingLink>());
        others.back()->SetDataSource(source);
      }
      TRecordingLink* removed = others.empty() ? &first : others.back().get();
      TRecordingLink added;
      first.OnScroll = [&] {
        removed->SetDataSource(nullptr);
        added.SetDataSource(source);
      };
      data->Open();
      first.Log.clear();
      for (auto& link : others) link->Log.clear();
      data->Next();
      const std::vector<std::string> heard = {"check", "scrolled 1"};
      std::vector<std::string> firstHeard = heard;
      if (removed == &first) firstHeard.push_back("inactive");
      EXPECT_EQ(first.Log, firstHeard);
      if (removed != &first) {
        EXPECT_EQ(removed->Log, (std::vector<std::string>{"check", "inactive"}));
      }
      for (auto& link : others) {
        if (link.get() != removed) {
          EXPECT_EQ(link->Log, heard);
        }
      }
      EXPECT_EQ(added.Log, (std::vector<std::string>{"active"}));
      data->Next();
      EXPECT_EQ(added.Log, (std::vector<std::string>{"active", "check", "scrolled 1"}));
      added.SetDataSource(nullptr);
      first.SetDataSource(nullptr);
    }
    {
      TComponent owner(nullptr);
      auto* data = new TMemoryDataSet(&owner, Topics(5));
      std::vector<TDataSource*> sources;
      std::vector<int32_t> heard(static_cast<size_t>(count) + 1, 0);
      for (int32_t i = 0; i <= count; ++i) {
        sources.push_back(new TDataSource(&owner));
        sources.back()->OnDataChange = [&heard, i](TObject*, TField*) { ++heard[size_t(i)]; };
      }
      // Sources 0 .. count-1 listen; the last one is attached by the first.
      for (int32_t i = 0; i < count; ++i) sources[size_t(i)]->SetDataSet(data);
      data->Open();
      std::fill(heard.begin(), heard.end(), 0);
      const size_t removed = static_cast<size_t>(count - 1);
      sources[0]->OnDataChange = [&](TObject*, TField*) {
        ++heard[0];
        if (sources[removed]->DataSet() == nullptr || sources[size_t(count)]->DataSet() != nullptr)
          return;
        sources[removed]->SetDataSet(nullptr);
        sources[size_t(count)]->SetDataSet(data);
      };
      data->Next();
      EXPECT_EQ(heard[0], 1);
      for (size_t i = 1; i < removed; ++i) EXPECT_EQ(heard[i], 1) << "source " << i;
      if (count > 1) {
        EXPECT_EQ(heard[removed], 0);
      }
      // The new source heard only that it became active, not the scroll.
      EXPECT_EQ(heard[size_t(count)], 1);
      data->Next();
      EXPECT_EQ(heard[size_t(count)], 2);
    }
  }
}

}  // namespace
}  // namespace tk
