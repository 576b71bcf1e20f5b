// The record "storage", open while a command's storage work runs.
#pragma once

#include <storage.h>
#include <vesk/core/record.h>

class CliStorageRecord {
  public:
    CliStorageRecord() : storage_(static_cast<Storage*>(vesk_record_open(RECORD_STORAGE))) {}
    ~CliStorageRecord() { vesk_record_close(RECORD_STORAGE); }
    CliStorageRecord(const CliStorageRecord&) = delete;
    CliStorageRecord& operator=(const CliStorageRecord&) = delete;
    Storage* get() const { return storage_; }

  private:
    Storage* storage_;
};
