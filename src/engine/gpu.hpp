#pragma once
// The hardware probe: memory, processors, the largest discrete graphics card's memory and the
// free space of the disk that holds the models folder, with the machine profile derived from
// the memory. Nothing is cached: each call measures again. Every source can be replaced, so
// that the selection rules are tested with made-up machines.
#include "util/json.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vulkan/vulkan.h>

namespace ardel::engine {

// The machine's class, by total memory: eco under 8 GiB, standard under 20 GiB, ample above.
enum class HardwareProfile { Eco, Standard, Ample };

std::string_view profile_text(HardwareProfile profile);  // "eco", "standard", "ample"
HardwareProfile profile_for_total_gb(double total_ram_gb);

struct HardwareInfo {
  double total_ram_gb = 0;
  double available_ram_gb = 0;
  std::uint32_t cores = 1;
  bool unified_memory = false;  // always false here: only discrete cards are counted
  double vram_gb = 0;
  double free_disk_gb = 0;
  HardwareProfile profile = HardwareProfile::Eco;

  Json to_json() const;  // seven keys, in the page's order
};

// Bytes to GiB, unrounded.
double bytes_to_gb(std::uint64_t bytes);

// --- Sources -----------------------------------------------------------------------------
struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

// One mounted file system, in the order the system lists them.
struct Disk {
  std::filesystem::path mount_point;
};

// The entry points the probe calls, resolved from the loader (or made up by tests).
struct VulkanEntry {
  PFN_vkCreateInstance create_instance = nullptr;
  PFN_vkDestroyInstance destroy_instance = nullptr;
  PFN_vkEnumeratePhysicalDevices enumerate_physical_devices = nullptr;
  PFN_vkGetPhysicalDeviceProperties get_properties = nullptr;
  PFN_vkGetPhysicalDeviceMemoryProperties get_memory_properties = nullptr;
};

struct HardwareSources {
  std::function<std::optional<MemoryFigures>()> memory;
  std::function<long()> online_processors;
  std::function<std::vector<Disk>()> disks;
  // Space the writer can use on the file system mounted there (f_bavail × f_frsize).
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
  // nullopt when the loader is missing or lacks an entry point.
  std::function<std::optional<VulkanEntry>()> vulkan;
};

// The real machine: /proc/meminfo, the online processors, /proc/self/mounts, statvfs and
// libvulkan.so.1 (opened once and never closed: drivers may leave threads behind).
HardwareSources system_sources();

// Never fails: a fact that cannot be measured reads 0 (1 for the processors).
HardwareInfo probe_hardware(const std::filesystem::path& folder,
                            const HardwareSources& sources = system_sources());

using HardwareProbe = std::function<HardwareInfo(const std::filesystem::path&)>;

// --- The rules, exposed for tests ---------------------------------------------------------
// True when every component of `prefix` starts `path` (so /home is a prefix of /home/x/models
// and /ho is not).
bool is_path_prefix(const std::filesystem::path& prefix, const std::filesystem::path& path);
// The index of the disk that holds the folder: the longest mount point that is a prefix of
// it, the later one when two are equally long (the root "/" gives way to a disk mounted at
// "/System/Volumes/Data"); nullopt when none is.
std::optional<std::size_t> choose_disk(const std::vector<Disk>& disks,
                                       const std::filesystem::path& folder);
// The largest device-local heap of any discrete card, in bytes; 0 when there is none or when
// any step fails.
std::uint64_t discrete_vram_bytes(const VulkanEntry& vk);
// Parses the text of /proc/meminfo; nullopt unless both MemTotal and MemAvailable are there.
std::optional<MemoryFigures> parse_meminfo(std::string_view text);
// Mount points of /proc/self/mounts, in order, with the kernel's octal escapes decoded.
std::vector<Disk> parse_mounts(std::string_view text);

}  // namespace ardel::engine
