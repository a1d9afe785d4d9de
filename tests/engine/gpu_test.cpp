/*
 * Checks how the machine is measured: discrete VRAM through Vulkan, memory, processors, and the
 * disk that holds the models folder. The Vulkan entry points are replaced by plain functions that
 * answer from one global, fake, and record what they were asked; a test resets it, fills in its
 * devices and then calls the code under test. The other figures come through a set of replaceable
 * sources, so failures and odd mount tables can be made up. Parsers of system text are tested on
 * literal input, and the last test measures the real computer.
 */
#include "engine/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t GiB = 1ull << 30;

// --- A made-up Vulkan loader ---------------------------------------------------------------
struct FakeHeap {
  std::uint64_t size;
  bool device_local;
};
struct FakeDevice {
  VkPhysicalDeviceType type;
  std::vector<FakeHeap> heaps;
};
// Holds both the script (results and devices) and the record (counters and the values asked for).
// Assigning {} resets the two together, which each test must do before it relies on the counters.
struct FakeVulkan {
  VkResult create_result = VK_SUCCESS;
  VkResult enumerate_result = VK_SUCCESS;
  int incomplete_answers = 0;  // answer VK_INCOMPLETE this many times first
  std::vector<FakeDevice> devices;
  int created = 0;
  int destroyed = 0;
  std::uint32_t api_version_asked = 0;
  std::uint32_t layers_asked = 0;
  std::uint32_t extensions_asked = 0;
};
FakeVulkan fake;  // the entry points are plain functions, so they reach it through a global
// Only its address is used, as a non-null instance handle that fake_destroy can recognise.
int instance_token;

// Handles are the index plus one, so that device 0 does not become a null handle; device_of takes
// the one off again.
VkPhysicalDevice handle_of(std::size_t i) { return reinterpret_cast<VkPhysicalDevice>(i + 1); }
const FakeDevice& device_of(VkPhysicalDevice d) { return fake.devices.at(reinterpret_cast<std::uintptr_t>(d) - 1); }

// The request is recorded before a scripted failure is returned, while created counts successes
// only. That lets a test require as many destructions as real creations.
VKAPI_ATTR VkResult VKAPI_CALL fake_create(const VkInstanceCreateInfo* info, const VkAllocationCallbacks*,
                                           VkInstance* out) {
  fake.api_version_asked = info->pApplicationInfo ? info->pApplicationInfo->apiVersion : 0;
  fake.layers_asked = info->enabledLayerCount;
  fake.extensions_asked = info->enabledExtensionCount;
  if (fake.create_result != VK_SUCCESS) return fake.create_result;
  ++fake.created;
  *out = reinterpret_cast<VkInstance>(&instance_token);
  return VK_SUCCESS;
}
// Counts only the instance handed out above, so destroying a null or foreign handle would not pass
// for a proper clean-up.
VKAPI_ATTR void VKAPI_CALL fake_destroy(VkInstance instance, const VkAllocationCallbacks*) {
  if (instance == reinterpret_cast<VkInstance>(&instance_token)) ++fake.destroyed;
}
// Follows Vulkan's two-call pattern: a null array asks for the number of devices, a second call
// fills the array. With room for one and two devices present, it writes one, sets the count to 1
// and returns VK_INCOMPLETE.
VKAPI_ATTR VkResult VKAPI_CALL fake_enumerate(VkInstance, std::uint32_t* count, VkPhysicalDevice* out) {
  if (fake.enumerate_result != VK_SUCCESS) return fake.enumerate_result;
  if (out == nullptr) {
    *count = static_cast<std::uint32_t>(fake.devices.size());
    return VK_SUCCESS;
  }
  // A scripted incomplete answer gives no device at all, so a caller that accepted it would report
  // 0.
  if (fake.incomplete_answers > 0) {
    --fake.incomplete_answers;
    *count = 0;
    return VK_INCOMPLETE;
  }
  std::uint32_t n = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(fake.devices.size()));
  for (std::uint32_t i = 0; i < n; ++i) out[i] = handle_of(i);
  *count = n;
  return n < fake.devices.size() ? VK_INCOMPLETE : VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_properties(VkPhysicalDevice d, VkPhysicalDeviceProperties* p) {
  *p = {};
  p->deviceType = device_of(d).type;
}
VKAPI_ATTR void VKAPI_CALL fake_memory(VkPhysicalDevice d, VkPhysicalDeviceMemoryProperties* m) {
  *m = {};
  const auto& heaps = device_of(d).heaps;
  // The heaps are written into the fixed array of the Vulkan structure, so a made-up device must
  // not have more than VK_MAX_MEMORY_HEAPS of them.
  m->memoryHeapCount = static_cast<std::uint32_t>(heaps.size());
  for (std::size_t i = 0; i < heaps.size(); ++i) {
    m->memoryHeaps[i].size = heaps[i].size;
    m->memoryHeaps[i].flags = heaps[i].device_local ? VK_MEMORY_HEAP_DEVICE_LOCAL_BIT : 0;
  }
}

// The functions are matched to the members by position, so this order must follow the one in
// VulkanEntry.
VulkanEntry fake_entry() {
  return {fake_create, fake_destroy, fake_enumerate, fake_properties, fake_memory};
}

constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;

TEST(Vulkan, TheLargestDeviceLocalHeapOfAnyDiscreteCardCounts) {
  struct Case {
    std::string name;
    std::vector<FakeDevice> devices;
    std::uint64_t expected;
  };
  // The result is one heap, never a sum: 8 and 12 GiB cards give 12, and heaps of 1, 4 and 2 give
  // 4. A heap counts only if it is device-local and on a discrete card, so the 32 GiB of an
  // integrated GPU lose to the 6 GiB beside it.
  const std::vector<Case> cases = {
      {"integrated only", {{kIntegrated, {{16 * GiB, true}}}}, 0},
      {"virtual and software devices", {{VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, {{8 * GiB, true}}},
                                        {VK_PHYSICAL_DEVICE_TYPE_CPU, {{8 * GiB, true}}}}, 0},
      {"8 then 12", {{kDiscrete, {{8 * GiB, true}}}, {kDiscrete, {{12 * GiB, true}}}}, 12 * GiB},
      {"12 then 8", {{kDiscrete, {{12 * GiB, true}}}, {kDiscrete, {{8 * GiB, true}}}}, 12 * GiB},
      {"host-visible heap ignored", {{kDiscrete, {{8 * GiB, true}, {16 * GiB, false}}}}, 8 * GiB},
      {"discrete without device-local heap", {{kDiscrete, {{16 * GiB, false}}}}, 0},
      {"integrated beside discrete", {{kIntegrated, {{32 * GiB, true}}}, {kDiscrete, {{6 * GiB, true}}}}, 6 * GiB},
      {"largest of several heaps", {{kDiscrete, {{1 * GiB, true}, {4 * GiB, true}, {2 * GiB, true}}}}, 4 * GiB},
      {"no device", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = {};
    fake.devices = c.devices;
    EXPECT_EQ(discrete_vram_bytes(fake_entry()), c.expected);
    // One instance per measurement, created and destroyed, also when there is no device to look
    // at.
    EXPECT_EQ(fake.created, 1);
    EXPECT_EQ(fake.destroyed, 1);
    // This is Vulkan 1.0 in its packed form, the major version shifted left by 22 bits. The
    // instance asks for no layer or extension, so it does not depend on optional parts of the
    // driver.
    EXPECT_EQ(fake.api_version_asked, 0x400000u);
    EXPECT_EQ(fake.layers_asked, 0u);
    EXPECT_EQ(fake.extensions_asked, 0u);
  }
}

TEST(Vulkan, FailuresReadZeroAndNeverLeakTheInstance) {
  fake = {};
  fake.create_result = VK_ERROR_INCOMPATIBLE_DRIVER;
  fake.devices = {{kDiscrete, {{8 * GiB, true}}}};
  EXPECT_EQ(discrete_vram_bytes(fake_entry()), 0u);
  EXPECT_EQ(fake.created, 0);
  // With no instance created there is nothing to destroy, and a call to destroy here would be an
  // error.
  EXPECT_EQ(fake.destroyed, 0);

  fake = {};
  fake.enumerate_result = VK_ERROR_INITIALIZATION_FAILED;
  fake.devices = {{kDiscrete, {{8 * GiB, true}}}};
  EXPECT_EQ(discrete_vram_bytes(fake_entry()), 0u);
  EXPECT_EQ(fake.created, 1);
  EXPECT_EQ(fake.destroyed, 1);  // destroyed also when the enumeration failed

  // A list that changed between the two calls is asked for again.
  fake = {};
  fake.incomplete_answers = 1;
  fake.devices = {{kDiscrete, {{8 * GiB, true}}}};
  // Reading 8 GiB proves the retry, since the incomplete answer listed no device. The retry uses
  // the same instance, hence a single destruction.
  EXPECT_EQ(discrete_vram_bytes(fake_entry()), 8 * GiB);
  EXPECT_EQ(fake.destroyed, 1);
}

// --- Other sources -----------------------------------------------------------------------------
HardwareSources fake_sources(std::optional<MemoryFigures> memory, long cores, std::vector<Disk> disks,
                             std::map<std::string, std::uint64_t> free) {
  // Each source holds its own copy of the figures, so the result can outlive the arguments.
  HardwareSources s;
  s.memory = [memory] { return memory; };
  s.online_processors = [cores] { return cores; };
  s.disks = [disks] { return disks; };
  s.free_bytes = [free](const fs::path& mount) -> std::optional<std::uint64_t> {
    auto it = free.find(mount.string());
    // A mount point missing from the map stands for a disk whose free space cannot be read.
    if (it == free.end()) return std::nullopt;
    return it->second;
  };
  // The entry points read the global fake at the time of the call, so what a test puts there
  // before probing decides the VRAM.
  s.vulkan = [] { return std::optional<VulkanEntry>(fake_entry()); };
  return s;
}

TEST(Hardware, ProfileThresholdsUseUnroundedGibibytes) {
  struct Case {
    std::uint64_t total;
    HardwareProfile profile;
  };
  // The limits are 8 and 20 GiB, each belonging to the higher profile. The second row is one byte
  // short of 8 GiB: rounded for display it would read 8.0 and pass as Standard, but it must stay
  // Eco.
  const std::vector<Case> cases = {
      {0, HardwareProfile::Eco},
      {8589934591ull, HardwareProfile::Eco},
      {8589934592ull, HardwareProfile::Standard},
      {20 * GiB - 1, HardwareProfile::Standard},
      {20 * GiB, HardwareProfile::Ample},
      {64 * GiB, HardwareProfile::Ample},
  };
  fake = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    auto info = probe_hardware("/m", fake_sources(MemoryFigures{c.total, c.total / 2}, 8, {}, {}));
    EXPECT_EQ(info.profile, c.profile);
    // The factor is 2 to the power -30. Multiplying by a power of two loses nothing at these
    // sizes, so exact equality can be asked for.
    EXPECT_EQ(info.total_ram_gb, static_cast<double>(c.total) * 9.313225746154785e-10);
  }
  EXPECT_EQ(bytes_to_gb(17179869184ull), 16.0);
}

TEST(Hardware, SourcesThatFailLeaveTheirFallbacks) {
  fake = {};
  fake.devices = {{kDiscrete, {{8 * GiB, true}}}};
  // No memory figures, no processors reported, no disk holding the folder.
  auto info = probe_hardware("/data/models", fake_sources(std::nullopt, 0, {{"/other"}}, {{"/other", GiB}}));
  EXPECT_EQ(info.total_ram_gb, 0.0);
  EXPECT_EQ(info.available_ram_gb, 0.0);
  EXPECT_EQ(info.profile, HardwareProfile::Eco);
  // The core count never falls below 1, so what is derived from it, such as a number of threads,
  // starts from a usable value.
  EXPECT_EQ(info.cores, 1u);
  EXPECT_EQ(info.free_disk_gb, 0.0);
  EXPECT_EQ(info.vram_gb, 8.0);  // the other sources are measured as usual
  EXPECT_FALSE(info.unified_memory);

  // A sysconf error (-1) is no better than 0.
  EXPECT_EQ(probe_hardware("/m", fake_sources(std::nullopt, -1, {}, {})).cores, 1u);

  // No Vulkan loader: vramGb 0, all the rest measured.
  auto s = fake_sources(MemoryFigures{16 * GiB, 4 * GiB}, 12, {{"/"}}, {{"/", 100 * GiB}});
  // The fake card of 8 GiB is still set, so the 0 below can only come from the missing entry
  // points.
  s.vulkan = [] { return std::optional<VulkanEntry>(); };
  info = probe_hardware("/home/x/models", s);
  EXPECT_EQ(info.vram_gb, 0.0);
  EXPECT_EQ(info.total_ram_gb, 16.0);
  EXPECT_EQ(info.available_ram_gb, 4.0);
  EXPECT_EQ(info.cores, 12u);
  EXPECT_EQ(info.free_disk_gb, 100.0);
  EXPECT_EQ(info.profile, HardwareProfile::Standard);
}

TEST(Hardware, InfoIsWrittenWithItsSevenKeysInOrder) {
  HardwareInfo info;
  info.total_ram_gb = 16.0;
  info.available_ram_gb = 6.5;
  info.cores = 8;
  info.vram_gb = 0;
  info.free_disk_gb = 112.25;
  info.profile = HardwareProfile::Standard;
  // Compared as text because key order and number form are part of what is checked: sizes keep a
  // decimal (16.0, 0.0) while cores is a whole number. unifiedMemory was not set above and shows
  // its default.
  EXPECT_EQ(dump_json(info.to_json()),
            R"({"totalRamGb":16.0,"availableRamGb":6.5,"cores":8,"unifiedMemory":false,"vramGb":0.0,"freeDiskGb":112.25,"profile":"standard"})");
}

TEST(Disks, TheLongestMountPointThatPrefixesTheFolderWins) {
  struct Case {
    std::string name;
    std::vector<Disk> disks;
    std::string folder;
    std::optional<std::size_t> expected;
  };
  // The expected value is an index into the disks of the row. Prefixes are compared by path
  // component: "/ho" begins the text of "/home" but does not contain it. On macOS the root and the
  // user's data are separate volumes, so the data volume replaces "/" when nothing longer matches,
  // but a real match such as "/Users" still wins.
  const std::vector<Case> cases = {
      {"root only", {{"/"}}, "/home/x/models", 0},
      {"longest prefix", {{"/"}, {"/home"}, {"/home/x/.local"}}, "/home/x/.local/share/models", 2},
      {"order does not matter for length", {{"/home"}, {"/"}}, "/home/x/models", 0},
      {"components, not text", {{"/"}, {"/ho"}, {"/home/x/mod"}}, "/home/x/models", 0},
      {"equal mount points: the later wins", {{"/"}, {"/data"}, {"/data"}}, "/data/models", 2},
      {"the mount point itself", {{"/"}, {"/data/models"}}, "/data/models", 1},
      {"a trailing separator", {{"/"}, {"/srv/"}}, "/srv/models", 1},
      {"not under any disk", {{"/mnt/a"}, {"/mnt/b"}}, "/home/x/models", std::nullopt},
      {"no disks", {}, "/home/x/models", std::nullopt},
      {"root gives way to the data volume", {{"/"}, {"/System/Volumes/Data"}}, "/Users/x/models", 1},
      {"data volume listed first", {{"/System/Volumes/Data"}, {"/"}}, "/Users/x/models", 0},
      {"only the root gives way", {{"/"}, {"/Users"}, {"/System/Volumes/Data"}}, "/Users/x/models", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_disk(c.disks, c.folder), c.expected);
  }
}

TEST(Disks, FreeSpaceComesFromTheChosenDisk) {
  fake = {};
  auto s = fake_sources(MemoryFigures{8 * GiB, GiB}, 4, {{"/"}, {"/home"}, {"/mnt/usb"}},
                        {{"/", 10 * GiB}, {"/home", 200 * GiB}, {"/mnt/usb", 5 * GiB}});
  EXPECT_EQ(probe_hardware("/home/x/.local/share/app/models", s).free_disk_gb, 200.0);
  // "/mnt/usbstick" is not inside "/mnt/usb", so the figure is that of the root, 10, and not 5.
  EXPECT_EQ(probe_hardware("/mnt/usbstick/models", s).free_disk_gb, 10.0);
  // Two file systems mounted at one place: the one mounted last is the one in view.
  s = fake_sources(std::nullopt, 4, {{"/"}, {"/home"}, {"/home"}},
                   {{"/", GiB}, {"/home", 3 * GiB}});
  // A copy with a counting source. The lambda refers to calls directly, so the copy must not be
  // used beyond this test.
  auto s_later = s;
  int calls = 0;
  s_later.free_bytes = [&](const fs::path& mount) -> std::optional<std::uint64_t> {
    ++calls;
    return mount == "/home" ? std::optional<std::uint64_t>(3 * GiB) : std::nullopt;
  };
  EXPECT_EQ(probe_hardware("/home/x", s_later).free_disk_gb, 3.0);
  EXPECT_EQ(calls, 1);  // only the chosen disk is measured
}

TEST(SystemText, MeminfoAndMountsAreRead) {
  auto memory = parse_meminfo("MemTotal:       16318412 kB\nMemFree:  1 kB\nMemAvailable:    9000000 kB\n");
  ASSERT_TRUE(memory.has_value());
  // The kB of meminfo are units of 1024 bytes, and the result is in bytes.
  EXPECT_EQ(memory->total, 16318412ull * 1024);
  EXPECT_EQ(memory->available, 9000000ull * 1024);
  // Both figures are required: a text with the total but without MemAvailable gives nothing,
  // rather than half an answer.
  EXPECT_FALSE(parse_meminfo("MemTotal: 1 kB\n").has_value());
  EXPECT_FALSE(parse_meminfo("").has_value());

  auto disks = parse_mounts(
      "proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/my\\040disk vfat rw 0 0\n\n");
  // The empty last line is skipped and proc is kept like any other mount. In mount tables a space
  // is written as the octal escape \040, which must be decoded for the path to match a real
  // folder.
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].mount_point, fs::path("/proc"));
  EXPECT_EQ(disks[1].mount_point, fs::path("/"));
  EXPECT_EQ(disks[2].mount_point, fs::path("/media/my disk"));
}

TEST(SystemProbe, TheRealMachineIsMeasured) {
  // This machine has memory, processors and a root file system; its graphics vary.
  auto info = probe_hardware(fs::temp_directory_path() / "ardel-models-that-need-not-exist");
  EXPECT_GT(info.total_ram_gb, 0.0);
  EXPECT_GE(info.total_ram_gb, info.available_ram_gb);
  EXPECT_GE(info.cores, 1u);
  // The folder does not exist, yet a figure is found: the disk is chosen from the path, and the
  // space is read at its mount point.
  EXPECT_GT(info.free_disk_gb, 0.0);
  EXPECT_GE(info.vram_gb, 0.0);
  // The profile must agree with the reported total, whatever this computer has.
  EXPECT_EQ(info.profile, profile_for_total_gb(info.total_ram_gb));
}

}  // namespace
}  // namespace ardel::engine
