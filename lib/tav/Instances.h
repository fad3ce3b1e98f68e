#pragma once
// One running instance per user logon: a named semaphore tells a later start
// that the first one runs, and a small shared record tells it where the first
// instance's main window is.

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// The 21-byte record at offset 0 of the shared view, packed, little-endian.
struct TInstanceInfo {
    uint8_t Present = 0;
    uint32_t ProcessID = 0;
    uint64_t WindowHandle = 0;
    uint64_t Reserved = 0;
};

inline constexpr size_t kInstanceInfoSize = 21;
inline constexpr const char* kInstanceMemoryPrefix = "mem_appinfo_";

void SetInstanceIdentifier(std::string_view id);
const std::string& InstanceIdentifier();

// Creates the semaphore named by the identifier; with createMemory opens the
// shared record (created by a first instance, read-only for a later one);
// a first instance with publishWindow writes its record with mainWindow.
void InitializeInstance(bool createMemory, bool publishWindow, uint64_t mainWindow = 0);

// Throws std::runtime_error("Semaphore is not created.") before InitializeInstance.
bool IsAlreadyRunning();

bool InstanceMemoryAvailable();
bool OpenInstanceMemory(bool create);
TInstanceInfo ReadInstanceInfo();
void PublishInstanceInfo(uint64_t window);

// Closes the semaphore and the mapping, so the next start is a first
// instance again. Runs at process end too.
void FinalizeInstance();

// The record as bytes and back (the exact layout other processes read).
void EncodeInstanceInfo(const TInstanceInfo& info, uint8_t (&bytes)[kInstanceInfoSize]);
TInstanceInfo DecodeInstanceInfo(const uint8_t* bytes);

} // namespace tav
