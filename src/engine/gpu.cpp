/*
 * Measures the machine through replaceable source functions and gathers the readings in one
 * HardwareInfo. The parsers turn the kernel's text into memory figures and mount points,
 * choose_disk selects the mount whose free space is read, and the Vulkan entry points give the
 * graphics memory. A source that is unset or yields nothing leaves its field at the default, so
 * one failed reading does not stop the others. The profile is derived last because it depends on
 * the total memory read first.
 */
#include "engine/gpu.hpp"

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;

constexpr double kGibPerByte = 9.313225746154785e-10;  // 2^-30

// Streams to the end instead of asking for a size, which /proc files report as 0. An unreadable
// file gives an empty string, which the parsers turn into no figures or no disks.
std::string read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The loader is opened once per process and never closed: some drivers start threads or
// register handlers that must not outlive their code.
std::optional<VulkanEntry> load_system_vulkan() {
  static std::mutex guard;
  static void* library = nullptr;
  std::lock_guard lock(guard);
  // A failed open leaves the pointer null, so the next probe tries again; a successful one is
  // reused.
  if (library == nullptr) {
    library = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
  }
  auto get_instance_proc =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(library, "vkGetInstanceProcAddr"));
  if (get_instance_proc == nullptr) return std::nullopt;
  // The loader exports the core 1.0 entry points directly; taking them from the library
  // keeps them valid for any instance the probe creates.
  VulkanEntry vk;
  // Creating an instance is one of the few commands that may be looked up with a null instance, as
  // none exists yet.
  vk.create_instance =
      reinterpret_cast<PFN_vkCreateInstance>(get_instance_proc(nullptr, "vkCreateInstance"));
  vk.destroy_instance =
      reinterpret_cast<PFN_vkDestroyInstance>(::dlsym(library, "vkDestroyInstance"));
  vk.enumerate_physical_devices = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      ::dlsym(library, "vkEnumeratePhysicalDevices"));
  vk.get_properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      ::dlsym(library, "vkGetPhysicalDeviceProperties"));
  vk.get_memory_properties = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
      ::dlsym(library, "vkGetPhysicalDeviceMemoryProperties"));
  // All or nothing: discrete_vram_bytes calls these pointers without testing them.
  if (vk.create_instance == nullptr || vk.destroy_instance == nullptr ||
      vk.enumerate_physical_devices == nullptr || vk.get_properties == nullptr ||
      vk.get_memory_properties == nullptr) {
    return std::nullopt;
  }
  return vk;
}

std::optional<std::uint64_t> statvfs_free_bytes(const fs::path& mount_point) {
  struct ::statvfs st{};
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  // f_bavail: the blocks an unprivileged writer may use, not those kept for root.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// The folder as the kernel would resolve it, so that a folder reached through a symbolic
// link is measured on the disk that really holds it. The folder need not exist.
fs::path resolved_folder(const fs::path& folder) {
  std::error_code ec;
  auto absolute = fs::absolute(folder, ec);
  if (ec) return folder.lexically_normal();
  // Resolves the part that exists and appends the rest unchanged. If /data links to /mnt/big and
  // models is not there yet, /data/models becomes /mnt/big/models.
  auto canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

}  // namespace

std::string_view profile_text(HardwareProfile profile) {
  switch (profile) {
    case HardwareProfile::Eco: return "eco";
    case HardwareProfile::Standard: return "standard";
    case HardwareProfile::Ample: return "ample";
  }
  return "eco";
}

// Both bounds belong to the higher class: 20.0 is ample, 19.9 and 8.0 are standard, 7.9 is eco.
// Unread memory counts as 0 and so gives eco.
HardwareProfile profile_for_total_gb(double total_ram_gb) {
  if (total_ram_gb >= 20.0) return HardwareProfile::Ample;
  if (total_ram_gb >= 8.0) return HardwareProfile::Standard;
  return HardwareProfile::Eco;
}

// The factor is an exact power of two, so scaling adds no rounding: 8589934592 bytes give exactly
// 8.0.
double bytes_to_gb(std::uint64_t bytes) { return static_cast<double>(bytes) * kGibPerByte; }

Json HardwareInfo::to_json() const {
  Json out = Json::object();
  out["totalRamGb"] = total_ram_gb;
  out["availableRamGb"] = available_ram_gb;
  out["cores"] = cores;
  out["unifiedMemory"] = unified_memory;
  out["vramGb"] = vram_gb;
  out["freeDiskGb"] = free_disk_gb;
  out["profile"] = profile_text(profile);
  return out;
}

// Compares whole components, not characters, so /home does not match /homework/x. An empty prefix
// would match everything, which is why choose_disk drops empty mount points beforehand.
bool is_path_prefix(const fs::path& prefix, const fs::path& path) {
  auto p = prefix.lexically_normal();
  auto f = path.lexically_normal();
  auto pi = p.begin();
  auto fi = f.begin();
  for (; pi != p.end(); ++pi, ++fi) {
    // A trailing separator normalises to an empty last component: it matches anything.
    if (pi->empty() && std::next(pi) == p.end()) return true;
    // The end test comes first, so a prefix longer than the path returns false without reading
    // past its last component.
    if (fi == f.end() || *pi != *fi) return false;
  }
  return true;
}

std::optional<std::size_t> choose_disk(const std::vector<Disk>& disks, const fs::path& folder) {
  std::optional<std::size_t> chosen;
  std::size_t chosen_length = 0;
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const auto& mount = disks[i].mount_point;
    if (mount.empty() || !is_path_prefix(mount, folder)) continue;
    // All candidates are prefixes of the same folder, so the longer one lies deeper. For
    // /home/x/models, "/home" with length 5 beats "/" with length 1.
    auto length = mount.native().size();
    // ">=": of two equally long mount points the later one wins (a file system mounted over
    // another at the same place is the one that is visible).
    if (!chosen || length >= chosen_length) {
      chosen = i;
      chosen_length = length;
    }
  }
  // A system whose root volume is a read-only snapshot keeps the writable data (and so the
  // free space that matters) on a volume of its own.
  if (chosen && disks[*chosen].mount_point == fs::path("/")) {
    for (std::size_t i = 0; i < disks.size(); ++i) {
      if (disks[i].mount_point == fs::path("/System/Volumes/Data")) return i;
    }
  }
  return chosen;
}

// Heaps are compared, not added up: a card with device-local heaps of 8 GiB and 256 MiB counts as
// 8 GiB, and two such cards still give 8 GiB.
std::uint64_t discrete_vram_bytes(const VulkanEntry& vk) {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = nullptr;
  app.applicationVersion = 0;
  app.pEngineName = nullptr;
  app.engineVersion = 0;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.flags = 0;
  info.pApplicationInfo = &app;
  info.enabledLayerCount = 0;
  info.enabledExtensionCount = 0;

  VkInstance instance = VK_NULL_HANDLE;
  if (vk.create_instance(&info, nullptr, &instance) != VK_SUCCESS || instance == VK_NULL_HANDLE) {
    return 0;
  }
  // Destroys the instance on every return below. It is set up only after creation succeeded, so a
  // null instance never reaches the destroy call.
  struct InstanceGuard {
    const VulkanEntry& vk;
    VkInstance instance;
    ~InstanceGuard() { vk.destroy_instance(instance, nullptr); }
  } guard{vk, instance};

  std::vector<VkPhysicalDevice> devices;
  // The count may grow between the two calls (a card plugged in); VK_INCOMPLETE asks again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::uint32_t count = 0;
    if (vk.enumerate_physical_devices(instance, &count, nullptr) != VK_SUCCESS) return 0;
    devices.assign(count, VK_NULL_HANDLE);
    if (count == 0) return 0;
    VkResult rc = vk.enumerate_physical_devices(instance, &count, devices.data());
    if (rc == VK_SUCCESS) {
      // The second call writes back how many handles it filled; if that is fewer than asked for,
      // the null ones at the end are dropped here.
      devices.resize(count);
      break;
    }
    if (rc != VK_INCOMPLETE) return 0;
    // Partial lists are discarded, so four incomplete attempts in a row leave no device and the
    // result is 0.
    devices.clear();
  }

  std::uint64_t best = 0;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties props{};
    vk.get_properties(device, &props);
    // Integrated devices usually report system memory as their own heap, which would count the
    // same RAM twice.
    if (props.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) continue;
    VkPhysicalDeviceMemoryProperties memory{};
    vk.get_memory_properties(device, &memory);
    std::uint32_t heaps = std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
    for (std::uint32_t h = 0; h < heaps; ++h) {
      const auto& heap = memory.memoryHeaps[h];
      if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) best = std::max(best, heap.size);
    }
  }
  return best;
}

// A line such as "MemTotal:       16384 kB" is cut at the colon, its blanks are skipped and the
// number is scaled to 16384 * 1024 = 16777216 bytes. Lines without a colon or a readable number
// are skipped, and a repeated key keeps its last value.
std::optional<MemoryFigures> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline needs its own case: npos + 1 wraps to 0, so the substr would
    // return the same text and the loop would not end.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto key = line.substr(0, colon);
    auto rest = line.substr(colon + 1);
    auto first = rest.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    rest = rest.substr(first);
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{}) continue;
    std::string_view unit(ptr, rest.data() + rest.size() - ptr);
    // The kernel writes "kB" and means KiB.
    std::uint64_t scale = unit.find("kB") != std::string_view::npos ? 1024 : 1;
    if (key == "MemTotal") total = value * scale;
    if (key == "MemAvailable") available = value * scale;
  }
  if (!total || !available) return std::nullopt;
  return MemoryFigures{*total, *available};
}

std::vector<Disk> parse_mounts(std::string_view text) {
  std::vector<Disk> disks;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // "device mount-point type options dump pass"; blanks inside fields are written \040.
    auto first = line.find(' ');
    if (first == std::string_view::npos) continue;
    auto second = line.find(' ', first + 1);
    std::string_view field = line.substr(first + 1, second == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : second - first - 1);
    std::string mount;
    for (std::size_t i = 0; i < field.size(); ++i) {
      // An escape is a backslash and three octal digits: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a
      // space. Limiting the first digit to 3 keeps the value within one byte (\377 is 255). Any
      // other backslash is copied as it stands.
      if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
          field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
          field[i + 3] >= '0' && field[i + 3] <= '7') {
        mount.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                          (field[i + 3] - '0')));
        // Skips the three digits; the loop's own increment steps past the backslash.
        i += 3;
      } else {
        mount.push_back(field[i]);
      }
    }
    if (!mount.empty()) disks.push_back({fs::path(mount)});
  }
  return disks;
}

// Only binds the functions: no file is read and the Vulkan loader is not opened until the probe
// calls them.
HardwareSources system_sources() {
  HardwareSources s;
  s.memory = [] { return parse_meminfo(read_text_file("/proc/meminfo")); };
  s.online_processors = [] { return ::sysconf(_SC_NPROCESSORS_ONLN); };
  s.disks = [] { return parse_mounts(read_text_file("/proc/self/mounts")); };
  s.free_bytes = statvfs_free_bytes;
  s.vulkan = load_system_vulkan;
  return s;
}

HardwareInfo probe_hardware(const fs::path& folder, const HardwareSources& sources) {
  HardwareInfo info;
  if (auto memory = sources.memory ? sources.memory() : std::nullopt) {
    info.total_ram_gb = bytes_to_gb(memory->total);
    info.available_ram_gb = bytes_to_gb(memory->available);
  }
  long processors = sources.online_processors ? sources.online_processors() : 0;
  // sysconf returns -1 on failure, so any count that is not positive becomes 1.
  info.cores = processors > 0 ? static_cast<std::uint32_t>(processors) : 1;
  if (auto vk = sources.vulkan ? sources.vulkan() : std::nullopt) {
    info.vram_gb = bytes_to_gb(discrete_vram_bytes(*vk));
  }
  if (sources.disks) {
    auto disks = sources.disks();
    // The folder is made absolute and its links are resolved first, since the choice compares it
    // with absolute mount points. With no match, free space stays 0.
    if (auto chosen = choose_disk(disks, resolved_folder(folder))) {
      if (auto free = sources.free_bytes ? sources.free_bytes(disks[*chosen].mount_point)
                                         : std::nullopt) {
        info.free_disk_gb = bytes_to_gb(*free);
      }
    }
  }
  info.unified_memory = false;
  // Must follow the memory reading, as it uses the total stored above.
  info.profile = profile_for_total_gb(info.total_ram_gb);
  return info;
}

}  // namespace ardel::engine
