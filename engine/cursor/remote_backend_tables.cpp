// Whole-table work and index changes of a remote cursor: the server does each
// operation, one request each (the requests are written in
// data_cursor_remote_tables.cpp). The file services only a local table
// offers (backups, a file-level repair, header changes, the record sort)
// are refused with ORDO_REMOTELOCALONLY before anything is sent.
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_backend.h"

namespace ordo {

void TRemoteBackend::CreateTable(const TTableDefinition& definition, bool noPrimaryIndex,
                                 bool overwrite) {
  cursor_.RemoteCreateTable(definition, noPrimaryIndex, overwrite);
}

void TRemoteBackend::DeleteTable() {
  cursor_.RemoteDeleteTable();
}

void TRemoteBackend::RenameTable(std::string_view newName) {
  cursor_.RemoteRenameTable(newName);
}

void TRemoteBackend::EmptyTable() {
  cursor_.RemoteEmptyTable();
}

void TRemoteBackend::RestructureTable(TTableDefinition& definition,
                                      const TRestructureOptions& options) {
  cursor_.RemoteRestructureTable(definition, options);
}

bool TRemoteBackend::RepairTable(const TRepairOptions& options) {
  return cursor_.RemoteRepairTable(options);
}

void TRemoteBackend::OptimizeTable(std::string_view indexName, bool noBackup,
                                   bool progressAssigned) {
  cursor_.RemoteOptimizeTable(indexName, noBackup, progressAssigned);
}

void TRemoteBackend::UpgradeTable(bool progressAssigned, bool logAssigned) {
  cursor_.RemoteUpgradeTable(progressAssigned, logAssigned);
}

void TRemoteBackend::BackupTableFiles() {
  cursor_.RaiseLocalOnly("BackupTableFiles");
}

void TRemoteBackend::BackupIndexFile() {
  cursor_.RaiseLocalOnly("BackupIndexFile");
}

void TRemoteBackend::RestoreIndexFile(bool, bool) {
  cursor_.RaiseLocalOnly("RestoreIndexFile");
}

void TRemoteBackend::RepairTableFiles(bool, bool&, bool&, bool&) {
  cursor_.RaiseLocalOnly("RepairTableFiles");
}

void TRemoteBackend::TruncateIndexFile() {
  cursor_.RaiseLocalOnly("TruncateIndexFile");
}

void TRemoteBackend::SetHeaderInfo(std::string_view, std::string_view, uint32_t, uint16_t,
                                   uint16_t) {
  cursor_.RaiseLocalOnly("SetHeaderInfo");
}

uint32_t TRemoteBackend::SortRecords(std::span<const TFieldDescriptor>, const TSortOptions&) {
  cursor_.RaiseLocalOnly("SortRecords");
}

void TRemoteBackend::AddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t option) {
  cursor_.RemoteAddSecondaryIndex(descriptor, option);
}

void TRemoteBackend::DeleteIndexSlot(std::string_view name, uint8_t slot, bool removeDescriptor) {
  cursor_.RemoteDeleteIndex(name, slot, removeDescriptor);
}

void TRemoteBackend::DropIndexByNumber(uint8_t, bool) {
  cursor_.RaiseLocalOnly("DropIndexByNumber");
}

}  // namespace ordo
