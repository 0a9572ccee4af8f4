// The adapter lookup and the latency timer on sysfs trees built in a temporary folder,
// laid out and linked as the kernel makes them (no USB adapter sits on the test
// machine); and the latency of a real pseudo-terminal, opened and closed by the port.
#include "port_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pty_peer.h"
#include "serial_port.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A sysfs tree in a temporary folder.
class FakeSysfs {
 public:
  FakeSysfs() {
    char pattern[] = "/tmp/marovale-sysfs-XXXXXX";
    if (mkdtemp(pattern) != nullptr) root_ = pattern;
  }
  ~FakeSysfs() { fs::remove_all(root_); }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::string Root() const { return root_.string(); }
  fs::path Path(const std::string& relative) const { return root_ / relative; }

  void File(const std::string& relative, const std::string& text) const {
    fs::create_directories(Path(relative).parent_path());
    std::ofstream(Path(relative), std::ios::binary) << text;
  }
  void Folder(const std::string& relative) const { fs::create_directories(Path(relative)); }
  // A relative link, as the kernel's: at relative, to target (both below the root).
  void Link(const std::string& relative, const std::string& target) const {
    fs::create_directories(Path(relative).parent_path());
    fs::create_symlink(Path(target).lexically_relative(Path(relative).parent_path()), Path(relative));
  }

  // A tty on a usb-serial port below a USB interface (ftdi_sio, cp210x, ch341): its USB
  // device at usb/<device>, each attribute given written as a file.
  void UsbSerial(const std::string& tty, const std::string& device,
                 const std::vector<std::pair<std::string, std::string>>& attributes, const std::string& usbDriver,
                 const std::string& portDriver) const {
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/" + device;
    const std::string interface = usb + "/" + device + ":1.0";
    const std::string port = interface + "/" + tty;
    for (const auto& [name, text] : attributes) File(usb + "/" + name, text);
    File(interface + "/bInterfaceNumber", "00\n");
    Folder("bus/usb/drivers/" + usbDriver);
    Link(interface + "/driver", "bus/usb/drivers/" + usbDriver);
    Folder("bus/usb-serial/drivers/" + portDriver);
    Link(port + "/driver", "bus/usb-serial/drivers/" + portDriver);
    File(port + "/tty/" + tty + "/dev", "188:0\n");
    Link(port + "/tty/" + tty + "/device", port);
    Link("class/tty/" + tty, port + "/tty/" + tty);
  }
  // The FTDI adapter of most benches, with its latency timer.
  void Ftdi(const std::string& tty, const std::string& timer = "16\n") const {
    UsbSerial(tty, "1-2",
              {{"idVendor", "0403\n"}, {"idProduct", "6001\n"}, {"product", "FT232R USB UART\n"},
               {"manufacturer", "FTDI\n"}, {"serial", "A50285BI\n"}},
              "ftdi_sio", "ftdi_sio");
    File("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/" + tty + "/latency_timer", timer);
  }

 private:
  fs::path root_;
};

// What the lookup says for each kind of tty; and for trees with something wrong in them.
TEST(AdapterLookup, NamesTheUsbAdapterOrSaysWhyThereIsNone) {
  const struct Case {
    const char* name;
    void (*build)(const FakeSysfs&);
    const char* device;
    AdapterKind kind;
    std::string text;  // the start of AdapterText
  } kCases[] = {
      {"FTDI", [](const FakeSysfs& s) { s.Ftdi("ttyUSB0"); }, "/dev/ttyUSB0", AdapterKind::kUsb,
       "USB 0403:6001 FTDI FT232R USB UART, serial A50285BI, driver ftdi_sio"},
      // The interface's driver is the module's name; the usb-serial port's differs.
      {"CH340 without serial number or maker",
       [](const FakeSysfs& s) {
         s.UsbSerial("ttyUSB1", "1-4", {{"idVendor", "1A86\n"}, {"idProduct", "7523\n"}, {"product", "USB Serial\n"}},
                     "ch341", "ch341-uart");
       },
       "/dev/ttyUSB1", AdapterKind::kUsb, "USB 1a86:7523 USB Serial, driver ch341"},
      // cdc_acm: the tty hangs off the interface itself.
      {"CDC ACM",
       [](const FakeSysfs& s) {
         const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
         s.File(usb + "/idVendor", "2e8a\n");
         s.File(usb + "/idProduct", "000a\n");
         s.File(usb + "/product", "Pico\n");
         s.Folder("bus/usb/drivers/cdc_acm");
         s.Link(usb + "/1-3:1.0/driver", "bus/usb/drivers/cdc_acm");
         s.Link(usb + "/1-3:1.0/tty/ttyACM0/device", usb + "/1-3:1.0");
         s.Link("class/tty/ttyACM0", usb + "/1-3:1.0/tty/ttyACM0");
       },
       "/dev/ttyACM0", AdapterKind::kUsb, "USB 2e8a:000a Pico, driver cdc_acm"},
      {"built-in UART",
       [](const FakeSysfs& s) {
         s.Folder("bus/pnp/drivers/serial");
         s.Link("devices/pnp0/00:01/driver", "bus/pnp/drivers/serial");
         s.Link("devices/pnp0/00:01/tty/ttyS0/device", "devices/pnp0/00:01");
         s.Link("class/tty/ttyS0", "devices/pnp0/00:01/tty/ttyS0");
       },
       "/dev/ttyS0", AdapterKind::kNotUsb, "not a USB adapter (a built-in serial port, driver serial)"},
      // Linux 6.5 on: the serial core's port and controller devices sit in between.
      {"built-in UART behind the serial core",
       [](const FakeSysfs& s) {
         const std::string pnp = "devices/pnp0/00:00";
         s.Folder("bus/pnp/drivers/serial");
         s.Folder("bus/serial-base/drivers/ctrl");
         s.Folder("bus/serial-base/drivers/port");
         s.Link(pnp + "/driver", "bus/pnp/drivers/serial");
         s.Link(pnp + "/00:00:0/driver", "bus/serial-base/drivers/ctrl");
         s.Link(pnp + "/00:00:0/00:00:0.0/driver", "bus/serial-base/drivers/port");
         s.Link(pnp + "/00:00:0/00:00:0.0/tty/ttyS0/device", pnp + "/00:00:0/00:00:0.0");
         s.Link("class/tty/ttyS0", pnp + "/00:00:0/00:00:0.0/tty/ttyS0");
       },
       "/dev/ttyS0", AdapterKind::kNotUsb, "not a USB adapter (a built-in serial port, driver serial)"},
      {"virtual terminal",
       [](const FakeSysfs& s) {
         s.File("devices/virtual/tty/tty1/dev", "4:1\n");
         s.Link("class/tty/tty1", "devices/virtual/tty/tty1");
       },
       "/dev/tty1", AdapterKind::kNotUsb, "not a USB adapter (no device behind tty1: a virtual tty)"},
      {"pseudo-terminal", [](const FakeSysfs&) {}, "/dev/pts/7", AdapterKind::kNotUsb,
       "not a USB adapter (a pseudo-terminal)"},
      {"no such tty", [](const FakeSysfs&) {}, "/dev/ttyUSB5", AdapterKind::kNotKnown, "not known (no tty ttyUSB5 in "},
      // Untrusted contents: an id of five digits, a device link that leads to itself.
      {"bad vendor id",
       [](const FakeSysfs& s) { s.UsbSerial("ttyUSB2", "1-5", {{"idVendor", "04031\n"}, {"idProduct", "6001\n"}}, "x", "x"); },
       "/dev/ttyUSB2", AdapterKind::kNotKnown, "not known ("},
      {"link loop", [](const FakeSysfs& s) { s.Link("class/tty/ttyUSB9/device", "class/tty/ttyUSB9/device"); },
       "/dev/ttyUSB9", AdapterKind::kNotKnown, "not known (cannot follow "},
      // A product name with a terminal escape and far too long; a FIFO for a maker.
      {"hostile names",
       [](const FakeSysfs& s) {
         s.UsbSerial("ttyUSB3", "1-6", {{"idVendor", "0403\n"}, {"idProduct", "6015\n"}}, "ftdi_sio", "ftdi_sio");
         std::ofstream(s.Path("devices/pci0000:00/0000:00:14.0/usb1/1-6/product"))
             << "\x1b[2J" + std::string(300, 'A') + "\n";
         mkfifo(s.Path("devices/pci0000:00/0000:00:14.0/usb1/1-6/manufacturer").c_str(), 0600);
       },
       "/dev/ttyUSB3", AdapterKind::kUsb, "USB 0403:6015 ?[2J" + std::string(124, 'A') + "..., driver ftdi_sio"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSysfs sysfs;
    c.build(sysfs);
    const AdapterFacts facts = LookUpAdapter(c.device, sysfs.Root());
    EXPECT_EQ(facts.kind, c.kind) << facts.why;
    const std::string text = AdapterText(facts);
    EXPECT_TRUE(text.starts_with(c.text)) << text;
  }
  EXPECT_EQ(AdapterText(AdapterFacts{}), "not known");
}

// Windows names a COM port's device by hardware ids of several shapes; the USB ones
// hold VID_ and PID_.
TEST(AdapterLookup, HardwareIdsOfWindowsPorts) {
  const struct {
    const char* id;
    AdapterKind kind;
    const char* text;
  } kCases[] = {
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", AdapterKind::kUsb, "USB 0403:6001 FTDI USB Serial Port, driver FTSER2K"},
      {"USB\\VID_10C4&PID_EA60&REV_0100", AdapterKind::kUsb, "USB 10c4:ea60 FTDI USB Serial Port, driver FTSER2K"},
      {"usb\\vid_1a86&pid_7523", AdapterKind::kUsb, "USB 1a86:7523 FTDI USB Serial Port, driver FTSER2K"},
      {"ACPI\\PNP0501", AdapterKind::kNotUsb, "not a USB adapter (hardware id ACPI\\PNP0501)"},
      {"USB\\VID_12", AdapterKind::kNotUsb, "not a USB adapter (hardware id USB\\VID_12)"},
      {"USB\\VID_XYZW&PID_0001", AdapterKind::kNotUsb, "not a USB adapter (hardware id USB\\VID_XYZW&PID_0001)"},
      {"", AdapterKind::kNotUsb, "not a USB adapter (hardware id )"},
  };
  for (const auto& c : kCases) {
    const AdapterFacts facts = AdapterFromHardwareId(c.id, "USB Serial Port", "FTDI", "FTSER2K");
    EXPECT_EQ(facts.kind, c.kind) << c.id;
    EXPECT_EQ(AdapterText(facts), c.text) << c.id;
  }
}

TEST(LatencyTimer, FoundReadAndWrittenWithBoundedChecks) {
  FakeSysfs sysfs;
  sysfs.Ftdi("ttyUSB0");
  sysfs.UsbSerial("ttyUSB1", "1-4", {{"idVendor", "10c4\n"}, {"idProduct", "ea60\n"}}, "cp210x", "cp210x");
  const std::string timer = FindLatencyTimer("ttyUSB0", sysfs.Root());
  EXPECT_EQ(timer, sysfs.Path("devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/latency_timer").string());
  EXPECT_EQ(FindLatencyTimer("ttyUSB1", sysfs.Root()), "") << "a CP2102 has no latency timer";
  EXPECT_EQ(FindLatencyTimer("ttyUSB7", sysfs.Root()), "");
  EXPECT_EQ(ReadLatencyTimer(timer), 16u);

  std::string why;
  EXPECT_TRUE(WriteLatencyTimer(timer, 1, why)) << why;
  EXPECT_EQ(ReadLatencyTimer(timer), 1u);

  const struct {
    const char* text;
    std::optional<uint32_t> ms;
  } kContents[] = {{"0\n", 0u}, {"255", 255u}, {"256\n", std::nullopt}, {"", std::nullopt},
                   {"16 ms\n", std::nullopt}, {"-1\n", std::nullopt}, {"99999999999999999999\n", std::nullopt}};
  for (const auto& c : kContents) {
    sysfs.File("timer", c.text);
    EXPECT_EQ(ReadLatencyTimer(sysfs.Path("timer").string()), c.ms) << '"' << c.text << '"';
  }
  sysfs.Folder("folder");
  EXPECT_FALSE(WriteLatencyTimer(sysfs.Path("folder").string(), 1, why));
  EXPECT_TRUE(Has(why, "cannot write")) << why;
  EXPECT_EQ(ReadLatencyTimer(sysfs.Path("missing").string()), std::nullopt);
}

// A pseudo-terminal has no low-latency flag and no latency timer: the open says so, and
// the port works as it is.
TEST(PortLatency, APseudoTerminalHasNoneToLower) {
  engine_test::PtyPeer peer;
  SerialPort port;
  EXPECT_EQ(LatencyText(port.Latency()), "not known");
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);
  const LatencyFacts facts = port.Latency();
  EXPECT_EQ(facts.flag, LatencyFlag::kRefused);
  EXPECT_EQ(facts.timer, LatencyTimer::kNone);
  EXPECT_FALSE(facts.Low());
  EXPECT_TRUE(LatencyText(facts).starts_with("not possible: the driver has no low-latency flag; no latency timer"))
      << LatencyText(facts);
  EXPECT_EQ(LookUpAdapter(peer.SlavePath()).kind, AdapterKind::kNotUsb);
  port.Close();
}

// The open lowers an FTDI timer to 1 ms and the close puts back what it found; one at
// 1 ms already is left alone. The pseudo-terminal's name is given an FTDI tree.
TEST(PortLatency, TheTimerIsLoweredWhileOpenAndPutBack) {
  engine_test::PtyPeer peer;
  const std::string name = fs::path(peer.SlavePath()).filename().string();
  FakeSysfs sysfs;
  sysfs.Ftdi(name, "7\n");
  const std::string timer = FindLatencyTimer(name, sysfs.Root());
  ASSERT_FALSE(timer.empty());

  SerialPort port;
  port.SetSysfsRoot(sysfs.Root());
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);
  EXPECT_EQ(ReadLatencyTimer(timer), 1u);
  EXPECT_EQ(port.Latency().timer, LatencyTimer::kLowered);
  EXPECT_EQ(port.Latency().foundMs, 7u);
  EXPECT_TRUE(port.Latency().Low());
  EXPECT_TRUE(Has(LatencyText(port.Latency()), "latency timer lowered from 7 ms to 1 ms")) << LatencyText(port.Latency());
  port.Close();
  EXPECT_EQ(ReadLatencyTimer(timer), 7u);
  EXPECT_EQ(port.Latency().timer, LatencyTimer::kLowered) << "what the last open did stays readable";

  sysfs.File(fs::path(timer).lexically_relative(sysfs.Root()).string(), "1\n");
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);
  EXPECT_EQ(port.Latency().timer, LatencyTimer::kWasLow);
  port.Close();
  EXPECT_EQ(ReadLatencyTimer(timer), 1u);

  // A timer that cannot be written: the port still opens, and says why.
  fs::remove(timer);
  fs::create_directory(timer);
  ASSERT_EQ(port.OpenPath(peer.SlavePath(), 115200), kStatusOk);
  EXPECT_EQ(port.Latency().timer, LatencyTimer::kUnreadable);
  EXPECT_FALSE(port.Latency().Low());
  port.Close();
}

}  // namespace
}  // namespace engine
