/*
 * TVEZSession is a named session. Starting it installs a session token: the layer's shared default
 * token for the default session, or a token of its own for any other. Ending it closes or frees
 * each database listed in it. Databases join and leave through AddDatabase/RemoveDatabase, and
 * lookups run under the session lock. DoOpenDatabase reuses a listed database or makes a temporary
 * one owned by this session, and counts one reference per open; CloseDatabase takes that reference
 * back and, at zero, closes or frees the database unless it keeps its connection. AutoSessionName
 * builds the session name from the component name and a number the session list hands out, then
 * copies it onto the owner's datasets and databases.
 */
#include "dbengine/api/VEZSession.h"

#include <algorithm>
#include <utility>

#include "dbengine/api/VEZBaseDataSet.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZFlagScope.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/ui/EngineUi.h"

namespace vez {

TVEZSession::TVEZSession(platform::Component* owner) : platform::Component(owner) {
  // Runs before AddSession, so a session whose owner already holds an AutoSessionName session
  // raises without ever being listed.
  ValidateAutoSession(owner, false, this);
  Sessions().AddSession(*this);
}

TVEZSession::~TVEZSession() {
  SetDestroying();
  try {
    // A destructor must not throw, so errors from closing are reported and dropped.
    SetActive(false);
  } catch (...) {
    platform::ReportCurrentException();
  }
  // Temporary databases it made that another session holds go with it.
  while (!FTemporaryDatabases.empty()) {
    // The database leaves the list before it is freed, so the list never holds a database that is
    // being destroyed.
    std::unique_ptr<TVEZDatabase> database = std::move(FTemporaryDatabases.back());
    FTemporaryDatabases.pop_back();
    database.reset();
  }
  // During finalization this is null: CloseAll has already unlisted the session, and the session
  // number is not given back.
  if (TVEZSessionList* list = SessionListIfAlive()) {
    list->RemoveSession(*this);
    if (FSessionNumber >= 0) list->ReleaseSessionNumber(FSessionNumber);
  }
  ReleaseDatabases();
}

void TVEZSession::ReleaseDatabases() noexcept {
  // The default session goes only when the layer ends; then there is no
  // session to go back to.
  const bool back_to_default = !FDefault && SessionListIfAlive() != nullptr;
  // Each database is popped before it is told, so a RemoveDatabase it makes in response finds
  // nothing left to erase.
  while (!FDatabases.empty()) {
    TVEZDatabase* database = FDatabases.back();
    FDatabases.pop_back();
    database->SessionDestroyed(back_to_default);
  }
}

TVEZDatabase* TVEZSession::GetDatabase(std::int32_t index) const {
  // An index out of range gives null rather than raising.
  if (index < 0 || static_cast<std::size_t>(index) >= FDatabases.size()) return nullptr;
  return FDatabases[static_cast<std::size_t>(index)];
}

void TVEZSession::SetActive(bool value) {
  if (value != Active()) StartSession(value);
}

void TVEZSession::StartSession(bool value) {
  // The whole start or stop runs under the session lock.
  std::lock_guard guard(SessionLock());
  if (value) {
    // The handler runs before the name check, so it can still set the session name.
    if (OnStartup) OnStartup(*this);
    if (FSessionName.empty()) platform::DatabaseError("Session name missing", Name);
    if (FDefault) {
      CreateDefaultSessionHandle();
      FHandle = GetDefaultSessionHandle();
    } else {
      // The default session is started first, so the default token exists for
      // RestoreDefaultSessionHandle to go back to when this session ends.
      DefaultSession().SetActive(true);
      FOwnHandle = CreateSessionHandle();
      FHandle = FOwnHandle.get();
    }
    return;
  }
  // This session's token is current while its databases close.
  SetCurrentSessionHandle(FHandle);
  // Last first; freeing a database takes it out of the list.
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    // Freeing one database can shrink the list by more than one entry, so indexes now past the end
    // are skipped.
    if (i >= FDatabases.size()) continue;
    TVEZDatabase* database = FDatabases[i];
    if (database->Temporary()) {
      FreeTemporaryDatabase(*database);
    } else {
      database->Close();
    }
  }
  if (FDefault) {
    FreeDefaultSessionHandle();
  } else {
    FOwnHandle.reset();
    RestoreDefaultSessionHandle();
  }
  FHandle = nullptr;
}

void TVEZSession::MakeCurrent() {
  // A session that has not started yet is started on first use.
  if (FHandle == nullptr) SetActive(true);
  SetCurrentSessionHandle(FHandle);
}

TVEZSessionComponentManager* TVEZSession::Handle() {
  MakeCurrent();
  return FHandle;
}

void TVEZSession::LockSession() {
  // The lock is still held on return and the caller must pair this with UnlockSession; if
  // MakeCurrent throws, the lock is released first.
  SessionLock().lock();
  try {
    MakeCurrent();
  } catch (...) {
    SessionLock().unlock();
    throw;
  }
}

void TVEZSession::UnlockSession() {
  SessionLock().unlock();
}

void TVEZSession::CheckInactive() const {
  if (Active()) platform::DatabaseError("Cannot perform this operation on an active session", Name);
}

void TVEZSession::SetSessionName(const std::string& value) {
  // UpdateAutoSessionName sets FUpdatingAutoSessionName, which is the only way past this check
  // while AutoSessionName is on.
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    platform::DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", Name);
  CheckInactive();
  // An empty name passes here but makes StartSession raise. Names are compared ignoring case, so
  // "Sales" clashes with "SALES".
  if (!value.empty()) {
    TVEZSession* other = Sessions().FindSession(value);
    if (other != nullptr && other != this)
      platform::DatabaseError(platform::Format("Duplicate session name '%s'", {value}), Name);
  }
  FSessionName = value;
}

void TVEZSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    ValidateAutoSession(Owner(), true, this);
    {
      std::lock_guard guard(SessionLock());
      // Numbers come from the lowest free slot in the list; for example, with 0 and 2 taken, 1 is
      // handed out.
      FSessionNumber = Sessions().TakeSessionNumber();
    }
    try {
      UpdateAutoSessionName();
    } catch (...) {
      std::lock_guard guard(SessionLock());
      Sessions().ReleaseSessionNumber(std::exchange(FSessionNumber, -1));
      throw;
    }
  } else if (FSessionNumber >= 0) {
    std::lock_guard guard(SessionLock());
    Sessions().ReleaseSessionNumber(std::exchange(FSessionNumber, -1));
  }
  FAutoSessionName = value;
}

void TVEZSession::SetName(const std::string& name) {
  Name = name;
  // With AutoSessionName on, renaming the component also renames the session.
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TVEZSession::UpdateAutoSessionName() {
  {
    TVEZFlagScope updating(FUpdatingAutoSessionName, true);
    // The shown number is one-based: Name "Session1" with number 0 gives "Session1_1".
    SetSessionName(platform::Format("%s_%d", {Name, FSessionNumber + 1}));
  }
  // Runs after the flag scope ends, so the owner's components are updated with the flag already
  // restored.
  UpdateOwnerSessionNames();
}

void TVEZSession::UpdateOwnerSessionNames() {
  if (Owner() == nullptr) return;
  // Works on a copy of the owner's components, so a change to the owner's list during the loop
  // does not disturb it.
  const std::vector<platform::Component*> components = Owner()->Components();
  for (platform::Component* component : components) {
    if (auto* dataset = dynamic_cast<TVEZBaseDataSet*>(component)) {
      // Only names that differ, ignoring case, are set.
      if (!platform::AnsiSameText(dataset->GetSessionName(), FSessionName))
        dataset->SetSessionName(FSessionName);
    }
    if (auto* database = dynamic_cast<TVEZDatabase*>(component)) {
      if (!platform::AnsiSameText(database->SessionName(), FSessionName))
        database->SetSessionName(FSessionName);
    }
  }
}

void TVEZSession::ValidateAutoSession(const platform::Component* owner, bool enabling,
                                      const TVEZSession* self) {
  if (owner == nullptr) return;
  for (platform::Component* component : owner->Components()) {
    auto* other = dynamic_cast<TVEZSession*>(component);
    if (other == nullptr || other == self) continue;
    // When enabling, any other session on the owner is an error; otherwise only another session
    // that has AutoSessionName on is.
    if (enabling)
      platform::DatabaseError(
          "Cannot enable AutoSessionName property with more than one session on a form or "
          "data-module",
          self != nullptr ? self->Name : std::string());
    if (other->FAutoSessionName)
      platform::DatabaseError(
          platform::Format("Cannot add a session to the form or data-module while session '%s' "
                           "has AutoSessionName enabled",
                           {other->Name}),
          self != nullptr ? self->Name : std::string());
  }
}

TVEZSession* TVEZSession::AutoSessionOf(const platform::Component* owner) {
  if (owner == nullptr) return nullptr;
  for (platform::Component* component : owner->Components()) {
    auto* session = dynamic_cast<TVEZSession*>(component);
    // Gives the first session of the owner that has AutoSessionName on, or null.
    if (session != nullptr && session->FAutoSessionName) return session;
  }
  return nullptr;
}

// ---- Databases.

void TVEZSession::DBNotification(TVEZDatabaseEvent event, TVEZDatabase& database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

void TVEZSession::AddDatabase(TVEZDatabase& database) {
  {
    std::lock_guard guard(SessionLock());
    // A database is listed only once, but every call still sends dbAdd.
    if (std::find(FDatabases.begin(), FDatabases.end(), &database) == FDatabases.end())
      FDatabases.push_back(&database);
  }
  DBNotification(TVEZDatabaseEvent::dbAdd, database);
}

void TVEZSession::RemoveDatabase(TVEZDatabase& database) {
  {
    std::lock_guard guard(SessionLock());
    std::erase(FDatabases, &database);
  }
  DBNotification(TVEZDatabaseEvent::dbRemove, database);
}

TVEZDatabase* TVEZSession::FindDatabase(const std::string& database_name) {
  TVEZSessionLockScope lock(*this);
  for (TVEZDatabase* database : FDatabases) {
    // A database with an empty name can match only when it is temporary.
    if ((!database->DatabaseName().empty() || database->Temporary()) &&
        platform::AnsiSameText(database->DatabaseName(), database_name))
      return database;
  }
  return nullptr;
}

TVEZDatabase* TVEZSession::DoFindDatabase(const std::string& database_name,
                                          platform::Component* owner) {
  TVEZSessionLockScope lock(*this);
  // A shared-handle database of the same owner is preferred; otherwise any listed database of that
  // name is used.
  if (owner != nullptr) {
    for (TVEZDatabase* database : FDatabases) {
      if (database->Owner() == owner && database->HandleShared() &&
          platform::AnsiSameText(database->DatabaseName(), database_name))
        return database;
    }
  }
  return FindDatabase(database_name);
}

TVEZDatabase& TVEZSession::DoOpenDatabase(const std::string& database_name,
                                          platform::Component* owner) {
  TVEZSessionLockScope lock(*this);
  TVEZDatabase* database = DoFindDatabase(database_name, owner);
  std::unique_ptr<TVEZDatabase> made;
  if (database == nullptr) {
    // Owned by this session from here on; freed again when the open fails.
    made = std::make_unique<TVEZDatabase>(this);
    made->SetDatabaseName(database_name);
    made->SetKeepConnection(FKeepConnections);
    made->SetTemporary(true);
    made->SetSilentMode(true);
    database = made.get();
  }
  // If Open throws, made frees the new database, which was never kept; it joins
  // FTemporaryDatabases only after a successful open.
  database->Open();
  // Each successful open adds one reference, and CloseDatabase takes it back.
  database->SetRefCount(database->RefCount() + 1);
  if (made) FTemporaryDatabases.push_back(std::move(made));
  return *database;
}

void TVEZSession::CloseDatabase(TVEZDatabase* database) {
  if (database == nullptr) return;
  // The count never goes below zero. For example, at count 1 without KeepConnection it drops to 0,
  // so a non-temporary database is closed and a temporary one is freed.
  if (database->RefCount() > 0) database->SetRefCount(database->RefCount() - 1);
  if (database->RefCount() != 0 || database->KeepConnection()) return;
  if (!database->Temporary()) {
    database->Close();
  } else if (!database->Destroying() && !database->FClosing) {
    // A database that is closing hears this from each dataset it lets go
    // of; it must outlive its own Close.
    FreeTemporaryDatabase(*database);
  }
}

void TVEZSession::FreeTemporaryDatabase(TVEZDatabase& database) {
  // Its maker owns it, which may be another session than the one it is in.
  auto* maker = dynamic_cast<TVEZSession*>(database.Owner());
  if (maker != nullptr) {
    auto& owned = maker->FTemporaryDatabases;
    auto it = std::find_if(owned.begin(), owned.end(),
                           [&](const auto& p) { return p.get() == &database; });
    if (it != owned.end()) {
      std::unique_ptr<TVEZDatabase> freed = std::move(*it);
      owned.erase(it);
      freed.reset();
      return;
    }
  }
  // Marked temporary by hand: it belongs to someone else, who frees it.
  database.Close();
}

void TVEZSession::DropConnections() {
  TVEZSessionLockScope lock(*this);
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size()) continue;
    TVEZDatabase* database = FDatabases[i];
    // Only temporary databases with no open references are freed; referenced ones stay.
    if (database->Temporary() && database->RefCount() == 0) FreeTemporaryDatabase(*database);
  }
}

TVEZBaseSession* TVEZSession::FindDatabaseHandle(const std::string& database_name) {
  TVEZSessionLockScope lock(*this);
  for (TVEZDatabase* database : FDatabases) {
    // Only databases that have a handle and share it are considered.
    if (database->Handle() != nullptr && database->HandleShared() &&
        platform::AnsiSameText(database->DatabaseName(), database_name))
      return database->Handle();
  }
  return nullptr;
}

void TVEZSession::GetDatabaseNames(std::vector<std::string>& list) {
  TVEZSessionLockScope lock(*this);
  list.clear();
  for (TVEZDatabase* database : FDatabases)
    list.push_back(database->DatabaseName());
  // Names are sorted ignoring case; the stable sort keeps names that differ only in case in their
  // listed order.
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return platform::AnsiCompareText(a, b) < 0;
  });
}

void TVEZSession::GetTableNames(const std::string& database_name, std::vector<std::string>& list) {
  list.clear();
  // An empty name gives an empty list without opening anything.
  if (database_name.empty()) return;
  // The open counts a reference, and the matching CloseDatabase frees any temporary database made
  // for this call.
  TVEZDatabase& database = OpenDatabase(database_name);
  try {
    if (TVEZBaseSession* handle = database.Handle()) handle->GetTablesList(list);
  } catch (...) {
    // On an error the database is still closed before the error passes on.
    platform::CleanUpKeepingError([&] { CloseDatabase(&database); });
    throw;
  }
  CloseDatabase(&database);
}

}  // namespace vez
