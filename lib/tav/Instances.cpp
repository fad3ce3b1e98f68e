/*
 * Keeps this process's single-instance state in one function-local record: a named semaphore whose
 * prior existence marks a later start, and a named shared mapping holding the 21-byte record about
 * the first instance. Both names come from the identifier at the moment InitializeInstance runs,
 * so SetInstanceIdentifier has to come first. The first instance creates the mapping and may
 * publish its process ID and window; a later one opens it read-only and decodes it with
 * ReadInstanceInfo. FinalizeInstance drops both objects and clears the flags.
 */
#include "tav/Instances.h"

#include "win/KernelObjects.h"
#include "win/Processes.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace tav {

namespace {

struct InstanceState {
    std::string identifier;
    std::optional<win::NamedSemaphore> semaphore;
    bool semaphoreCreated = false;
    bool alreadyRunning = false;
    std::optional<win::NamedFileMapping> mapping;
};

// Function-local so it outlives every caller and closes its objects at exit.
InstanceState& State() {
    static InstanceState state;
    return state;
}

// Writes the low sizeof(T) bytes least significant first: 0x12345678 as uint32_t becomes 78 56 34
// 12.
template <class T> void PutLE(uint8_t* at, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

template <class T> T GetLE(const uint8_t* at) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return static_cast<T>(value);
}

} // namespace

// Offsets 0, 1, 5 and 13 with sizes 1, 4, 8 and 8 add up to the 21 bytes.
void EncodeInstanceInfo(const TInstanceInfo& info, uint8_t (&bytes)[kInstanceInfoSize]) {
    bytes[0] = info.Present;
    PutLE<uint32_t>(bytes + 1, info.ProcessID);
    PutLE<uint64_t>(bytes + 5, info.WindowHandle);
    PutLE<uint64_t>(bytes + 13, info.Reserved);
}

TInstanceInfo DecodeInstanceInfo(const uint8_t* bytes) {
    TInstanceInfo info;
    info.Present = bytes[0];
    info.ProcessID = GetLE<uint32_t>(bytes + 1);
    info.WindowHandle = GetLE<uint64_t>(bytes + 5);
    info.Reserved = GetLE<uint64_t>(bytes + 13);
    return info;
}

void SetInstanceIdentifier(std::string_view id) {
    State().identifier = id;
}

const std::string& InstanceIdentifier() {
    return State().identifier;
}

void InitializeInstance(bool createMemory, bool publishWindow, uint64_t mainWindow) {
    auto& s = State();
    // Releases any earlier semaphore before creating it again, so a repeated call starts clean.
    s.semaphore.reset();
    s.alreadyRunning = false;
    try {
        bool existed = false;
        // existed reports whether another process had already created a semaphore under this name.
        s.semaphore.emplace(win::NamedSemaphore::Create(s.identifier, 0, 1, existed));
        s.alreadyRunning = existed;
    } catch (const std::system_error&) {
        // A semaphore that cannot be made lets the program run as the first instance.
    }
    // Set even when creation failed, so IsAlreadyRunning then answers false instead of throwing.
    s.semaphoreCreated = true;
    // The mapping is opened only with createMemory: created by a first instance, opened read-only
    // otherwise. It is published only when it opened and this is the first instance.
    if (createMemory && OpenInstanceMemory(!s.alreadyRunning) && publishWindow && !s.alreadyRunning)
        PublishInstanceInfo(mainWindow);
}

bool IsAlreadyRunning() {
    if (!State().semaphoreCreated)
        throw std::runtime_error("Semaphore is not created.");
    return State().alreadyRunning;
}

bool InstanceMemoryAvailable() {
    const auto& m = State().mapping;
    return m && m->data() != nullptr;
}

bool OpenInstanceMemory(bool create) {
    auto& s = State();
    const std::string name = kInstanceMemoryPrefix + s.identifier;
    // Assigning replaces any mapping opened earlier.
    s.mapping = create ? win::NamedFileMapping::Create(name, kInstanceInfoSize)
                       : win::NamedFileMapping::OpenReadOnly(name, kInstanceInfoSize);
    return InstanceMemoryAvailable();
}

TInstanceInfo ReadInstanceInfo() {
    // Without a view, the returned record is all zero, so Present reads 0.
    if (!InstanceMemoryAvailable())
        return {};
    uint8_t bytes[kInstanceInfoSize];
    std::memcpy(bytes, State().mapping->data(), kInstanceInfoSize);
    return DecodeInstanceInfo(bytes);
}

void PublishInstanceInfo(uint64_t window) {
    auto& m = State().mapping;
    // Returns without writing when there is no mapping or no writable view.
    if (!m || !m->writableData())
        return;
    uint8_t* view = m->writableData();
    // Reserved stays as the fresh mapping has it (zero).
    view[0] = 1;
    PutLE<uint32_t>(view + 1, win::GetCurrentProcessId());
    PutLE<uint64_t>(view + 5, window);
}

void FinalizeInstance() {
    auto& s = State();
    s.semaphore.reset();
    s.mapping.reset();
    s.semaphoreCreated = false;
    s.alreadyRunning = false;
}

} // namespace tav
