/*
 * Runs the emulated program in Unicorn and routes its device accesses to the Devices object.
 * Create opens the engine and maps memory, StartAt sets the entry state, and Run executes until
 * something stops it, then works out the reason from Unicorn's error code, the halt flag and what
 * the fault hook recorded. Callbacks run on the thread that called Run, inside uc_emu_start, so a
 * device may call Halt from within its own access. Pacing and cycle counting are optional hooks,
 * each with its own counters.
 */
#include "sim/cpu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <thread>

#include "sim/chip_profile.h"

namespace sim {

// Every device access of the emulated program passes here. Once the run is halted the
// program's last accesses before Unicorn leaves are dropped: reads give 0.
struct CpuCallbacks {
  // Lives for the length of one device callback, so the in-device flag is cleared on every return
  // path, including the early return for ignored accesses.
  class Access {
   public:
    explicit Access(Cpu* cpu) : cpu_(cpu) {
      // Only the module thread counts: no read-modify-write needed.
      cpu_->device_accesses_.store(cpu_->device_accesses_.load(std::memory_order_relaxed) + 1,
                                   std::memory_order_relaxed);
      cpu_->in_device_.store(true, std::memory_order_relaxed);
    }
    ~Access() { cpu_->in_device_.store(false, std::memory_order_relaxed); }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    bool Ignored() const { return cpu_->halted_; }

   private:
    Cpu* cpu_;
  };
  // Unicorn passes the offset within the mapped page; the tag supplies the page's base, so devices
  // receive the full address.
  static uint64_t ReadRegister(uc_engine*, uint64_t offset, unsigned size, void* page) {
    auto* tag = static_cast<Cpu::PageTag*>(page);
    Access access(tag->cpu);
    if (access.Ignored()) return 0;
    return tag->cpu->devices_->ReadRegister(tag->base + static_cast<uint32_t>(offset), size);
  }
  static void Block(uc_engine*, uint64_t, uint32_t size, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    // The hook runs on entry to a block, so the whole block is charged before it executes: 12
    // bytes of code count as 6 cycles.
    cpu->paced_cycles_ += size / 2;
    if (cpu->paced_cycles_ >= cpu->pace_slice_cycles_) cpu->CatchUpWithPace();
  }
  static void Instruction(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    auto* cpu = static_cast<Cpu*>(user);
    Cpu::Counts& counts = cpu->counts_;
    const auto pc = static_cast<uint32_t>(address);
    // A change of flow shows as an address other than the one after the previous instruction, so a
    // branch not taken costs nothing extra. The first counted instruction has no predecessor and
    // is exempt.
    if (counts.instructions != 0 && pc != cpu->next_pc_) counts.cycles += 2;
    cpu->next_pc_ = pc + size;
    ++counts.instructions;
    uint8_t bytes[4] = {};
    uc_mem_read(uc, address, bytes, size);
    counts.cycles += 1 + (size == 2 ? ThumbExtraCycles(static_cast<uint32_t>(bytes[0] | bytes[1] << 8))
                                    : ArmExtraCycles(static_cast<uint32_t>(bytes[0] | bytes[1] << 8 |
                                                                           bytes[2] << 16 | bytes[3] << 24)));
  }
  // Each turn clears the lowest set bit, so the loop runs once per listed register: 0b1011 takes
  // three turns.
  static unsigned RegisterBits(uint32_t list) {
    unsigned count = 0;
    for (; list != 0; list &= list - 1) ++count;
    return count;
  }
  // Returns the cycles beyond the one that each instruction already gets. The tests look only at
  // the opcode's fixed bits; what matches none of them costs nothing extra.
  static unsigned ThumbExtraCycles(uint32_t op) {
    const bool pc_relative_load = (op & 0xF800) == 0x4800;
    const bool register_offset = (op & 0xF000) == 0x5000;
    const bool immediate_offset = (op & 0xE000) == 0x6000 || (op & 0xE000) == 0x8000;  // incl. SP-relative
    if (pc_relative_load) return 2;
    // Bits 11..9 number the operation: 0x5200 (STRH) leaves 0x0200 and costs 1, while 0x5600
    // (LDRSB) leaves 0x0600 and costs 2.
    if (register_offset) return (op & 0x0E00) <= 0x0400 ? 1 : 2;  // STR, STRH, STRB store
    if (immediate_offset) return (op & 0x0800) != 0 ? 2 : 1;
    if ((op & 0xF600) == 0xB400 || (op & 0xF000) == 0xC000) {  // push/pop, stmia/ldmia
      // Bit 8 of push and pop adds LR or PC to the list. push {r4, lr} is 0xB510: two registers, 2
      // extra cycles. pop {r4, pc} is 0xBD10: bit 11 marks a load, so 3.
      const unsigned registers = RegisterBits(op & 0xFF) + ((op & 0xF600) == 0xB400 ? (op >> 8) & 1 : 0);
      return (op & 0x0800) != 0 ? registers + 1 : registers;
    }
    if ((op & 0xFFC0) == 0x4340) return 3;  // mul
    return 0;
  }
  static unsigned ArmExtraCycles(uint32_t op) {
    if ((op & 0x0C000000) == 0x04000000) return (op & 0x00100000) != 0 ? 2 : 1;  // ldr/str
    if ((op & 0x0E000000) == 0x08000000) {                                        // ldm/stm
      const unsigned registers = RegisterBits(op & 0xFFFF);
      // Bit 20 marks a load, which takes one cycle more than its registers: an ldm of four
      // registers gives 5 here, 6 in all.
      return (op & 0x00100000) != 0 ? registers + 1 : registers;
    }
    if ((op & 0x0FC000F0) == 0x00000090) return 3;  // mul, mla
    return 0;
  }
  static void WriteRegister(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* page) {
    auto* tag = static_cast<Cpu::PageTag*>(page);
    Access access(tag->cpu);
    if (access.Ignored()) return;
    tag->cpu->devices_->WriteRegister(tag->base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
  }
  // Flash accesses carry the offset from the start of the window, not an address, so the Cpu
  // itself serves as user pointer and no page tag is needed.
  static uint64_t ReadFlash(uc_engine*, uint64_t offset, unsigned size, void* cpu) {
    auto* self = static_cast<Cpu*>(cpu);
    Access access(self);
    if (access.Ignored()) return 0;
    return self->devices_->ReadFlash(static_cast<uint32_t>(offset), size);
  }
  static void WriteFlash(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* cpu) {
    auto* self = static_cast<Cpu*>(cpu);
    Access access(self);
    if (access.Ignored()) return;
    self->devices_->WriteFlash(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
  }
  // Only records the fault. Returning false tells Unicorn that the access was not repaired, so
  // emulation ends with an error and Run builds the message from these two fields.
  static bool Invalid(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* cpu) {
    auto* self = static_cast<Cpu*>(cpu);
    self->fault_type_ = type;
    self->fault_address_ = static_cast<uint32_t>(address);
    return false;
  }
};

namespace {

const char* AccessName(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read of unmapped address";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped address";
    case UC_MEM_FETCH_UNMAPPED: return "instruction fetch from unmapped address";
    case UC_MEM_WRITE_PROT: return "write to read-only memory";
    case UC_MEM_READ_PROT: return "read of protected memory";
    case UC_MEM_FETCH_PROT: return "instruction fetch from non-executable memory";
    default: return "bad memory access";
  }
}

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kCpsrThumb = 0x20;
constexpr uint32_t kCpsrSupervisorMasked = 0xD3;

}  // namespace

// The devices object is borrowed and must outlive the Cpu. Since the Cpu is owned from the first
// line, each early return also closes the engine if it was opened.
std::unique_ptr<Cpu> Cpu::Create(const Layout& layout, Devices& devices, std::string& error) {
  std::unique_ptr<Cpu> cpu(new Cpu());
  cpu->devices_ = &devices;
  uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &cpu->uc_);
  if (err != UC_ERR_OK) {
    error = std::string("unicorn: ") + uc_strerror(err);
    return nullptr;
  }
  // The model must be chosen before the first mapping.
  err = uc_ctl_set_cpu_model(cpu->uc_, UC_CPU_ARM_TI925T);
  if (err != UC_ERR_OK) {
    error = std::string("unicorn: cannot select the TI925T core: ") + uc_strerror(err);
    return nullptr;
  }
  if (!cpu->Map(layout, error)) return nullptr;
  return cpu;
}

Cpu::~Cpu() {
  if (uc_) uc_close(uc_);
}

bool Cpu::Map(const Layout& layout, std::string& error) {
  auto check = [&](uc_err err, const char* what) {
    if (err == UC_ERR_OK) return true;
    char text[160];
    std::snprintf(text, sizeof text, "unicorn: mapping %s: %s", what, uc_strerror(err));
    error = text;
    return false;
  };
  // Unicorn maps whole 4 KB pages, so the size is rounded up: 0x1F801 becomes 0x20000.
  uint32_t ram = (layout.ram_size + kPage - 1) & ~(kPage - 1);
  if (!check(uc_mem_map(uc_, 0, ram, UC_PROT_ALL), "RAM")) return false;
  // The boot ROM page is readable but not executable: a fetch there means the program
  // re-entered the boot ROM, which the module takes as a reset.
  if (!check(uc_mem_map(uc_, kBootRomBase, kPage, UC_PROT_READ), "boot ROM")) return false;
  uint8_t word[4] = {static_cast<uint8_t>(layout.rom_word), static_cast<uint8_t>(layout.rom_word >> 8),
                     static_cast<uint8_t>(layout.rom_word >> 16), static_cast<uint8_t>(layout.rom_word >> 24)};
  if (!check(uc_mem_write(uc_, kBootRomWordAddress, word, 4), "boot ROM word")) return false;
  if (layout.clear_block_address) {
    // The block need not start on a page boundary: 0xA0000400 is reached through the page at
    // 0xA0000000.
    if (!check(uc_mem_map(uc_, layout.clear_block_address & ~(kPage - 1), kPage, UC_PROT_READ | UC_PROT_WRITE),
               "CS0 clear block"))
      return false;
  }
  for (uint32_t page : layout.register_pages) {
    // Unicorn keeps the raw tag pointer for the life of the mapping. Allocating each tag
    // separately keeps its address fixed while the vector grows.
    page_tags_.push_back(std::make_unique<PageTag>(PageTag{this, page}));
    void* tag = page_tags_.back().get();
    if (!check(uc_mmio_map(uc_, page, kPage, CpuCallbacks::ReadRegister, tag, CpuCallbacks::WriteRegister, tag),
               "register page"))
      return false;
  }
  if (layout.flash_base && layout.flash_size) {
    flash_base_ = layout.flash_base;
    uint32_t size = (layout.flash_size + kPage - 1) & ~(kPage - 1);
    if (!check(uc_mmio_map(uc_, layout.flash_base, size, CpuCallbacks::ReadFlash, this, CpuCallbacks::WriteFlash, this),
               "flash window"))
      return false;
  }
  uc_hook hook;
  // A begin address above the end address (1, 0) makes a Unicorn hook apply to all addresses; the
  // pacing and counting hooks use the same form.
  if (!check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(CpuCallbacks::Invalid), this, 1, 0),
             "fault hook"))
    return false;
  return true;
}

// The host writes between runs only. Unicorn drops translated code over written RAM
// itself; the explicit removal keeps that true whatever path the write takes.
bool Cpu::WriteMemory(uint32_t address, const uint8_t* bytes, size_t length) {
  if (uc_mem_write(uc_, address, bytes, length) != UC_ERR_OK) return false;
  if (length) uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + length);
  return true;
}

bool Cpu::ReadMemory(uint32_t address, uint8_t* bytes, size_t length) const {
  return uc_mem_read(uc_, address, bytes, length) == UC_ERR_OK;
}

void Cpu::StartAt(uint32_t pc, uint32_t stack_pointer) {
  uint32_t cpsr = kCpsrSupervisorMasked;
  // The mode has to be set before the stack pointer: SP is banked by mode, and the value is meant
  // for supervisor mode.
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(uc_, UC_ARM_REG_SP, &stack_pointer);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
  crash_reason_.clear();
  resumable_ = true;
}

uint32_t Cpu::Register(int uc_register) const {
  uint32_t value = 0;
  uc_reg_read(uc_, uc_register, &value);
  return value;
}

void Cpu::Halt() {
  if (halted_) return;
  // Set before the stop request, because this flag is what makes Run report Halted rather than
  // Interrupted and what silences the remaining device accesses.
  halted_ = true;
  uc_emu_stop(uc_);
}

void Cpu::Interrupt() {
  // Between runs this does nothing, and no request is remembered for the next Run.
  if (running_.load()) uc_emu_stop(uc_);
}

namespace {
// Pacing works in slices this long: short enough that a program waiting for the line in
// a loop is not held back noticeably when the line is ready, long enough that looking
// at the clock costs nothing.
constexpr auto kPaceSlice = std::chrono::microseconds(200);
}  // namespace

bool Cpu::PaceAt(uint64_t cycles_per_second) {
  uc_hook hook;
  // At 13,000,000 cycles per second a slice holds 2600 cycles. Below 5000 the division gives 0,
  // which would mean a wait at every block, so such a rate is refused.
  pace_slice_cycles_ = cycles_per_second * kPaceSlice.count() / 1'000'000;
  if (pace_slice_cycles_ == 0) return false;
  return uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(CpuCallbacks::Block), this, 1, 0) ==
         UC_ERR_OK;
}

bool Cpu::CountCycles() {
  uc_hook hook;
  counts_ = {};
  return uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(CpuCallbacks::Instruction), this, 1, 0) ==
         UC_ERR_OK;
}

// A slice's cycles are due one slice after it began: a program that ran them sooner
// waits. A slice that took longer (device accesses cost the emulation more than the
// instructions) gives no credit to the next, so the pace is a ceiling, never a burst.
void Cpu::CatchUpWithPace() {
  const auto due = pace_slice_start_ + kPaceSlice;
  auto now = std::chrono::steady_clock::now();
  if (now < due) {
    std::this_thread::sleep_until(due);
    // The next slice begins when this one was due, not when the thread woke, so a late wake-up
    // does not add up over many slices.
    now = due;
  }
  pace_slice_start_ = now;
  paced_cycles_ = 0;
}

Cpu::Stop Cpu::Run() {
  if (!resumable_) {
    crash_reason_ = "module crashed: the program was halted and cannot resume";
    return Stop::Crashed;
  }
  // Clears the previous run's fault; otherwise an error that is not a memory fault would be
  // reported with a stale address.
  fault_type_ = -1;
  halted_ = false;
  uint32_t pc = Register(UC_ARM_REG_PC);
  // Unicorn takes the state from the lowest bit of the start address: resuming Thumb code at
  // 0x8000 needs 0x8001, or it would be decoded as ARM.
  if (Register(UC_ARM_REG_CPSR) & kCpsrThumb) pc |= 1;
  pace_slice_start_ = std::chrono::steady_clock::now();
  paced_cycles_ = 0;
  running_.store(true);
  // The end address serves as one the program is not expected to reach; zero for timeout and count
  // means no limit on either.
  uc_err err = uc_emu_start(uc_, pc, 0xFFFFFFFF, 0, 0);
  running_.store(false);
  if (err == UC_ERR_OK) {
    // A stop without error and without Halt came from Interrupt. The program stays resumable, and
    // the registers keep the place to continue from.
    if (!halted_) return Stop::Interrupted;
    halted_ = false;
    resumable_ = false;
    return Stop::Halted;
  }
  halted_ = false;
  resumable_ = false;
  // Only a fetch at the very start of the boot ROM page counts as a re-entry; one elsewhere in
  // that page is reported as a crash.
  if (err == UC_ERR_FETCH_PROT && fault_address_ == kBootRomBase) return Stop::RomEntry;
  char text[200];
  uint32_t at = Register(UC_ARM_REG_PC);
  // Still -1 when the fault hook did not run, as with an undefined instruction; Unicorn's own
  // error text is then used, with the processor state.
  if (fault_type_ >= 0) {
    std::snprintf(text, sizeof text, "module crashed: %s 0x%08X (pc 0x%08X)", AccessName(fault_type_), fault_address_,
                  at);
  } else {
    std::snprintf(text, sizeof text, "module crashed: %s (pc 0x%08X, %s state)", uc_strerror(err), at,
                  (Register(UC_ARM_REG_CPSR) & kCpsrThumb) ? "Thumb" : "ARM");
  }
  crash_reason_ = text;
  return Stop::Crashed;
}

}  // namespace sim
