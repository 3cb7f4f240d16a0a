// tovalo-support against a relay made from the package: it prepares a link, the user's side
// opens it (the key from the link, x11vnc on a Unix socket, ssh -R), and the supporter lists,
// connects with a real viewer, moves the user's pointer and ends the session.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/relay/RelayHarness.h"
#include "relay/PublicKey.h"

using namespace tvl;
using namespace relaytest;
using namespace std::chrono_literals;
using testsupport::eventually;

namespace {

// An X display of its own (Xvfb picks a free number); its number.
struct Display {
  explicit Display(const fs::path& dir, const std::string& size = "640x480x24") {
    fs::path number = dir / ("display-" + size);
    server.emplace(std::vector<std::string>{"/bin/sh", "-c",
                                            "exec Xvfb -displayfd 5 -screen 0 " + size +
                                                " -nolisten tcp -noreset 5>" +
                                                shellWord(number.string())});
    eventually([&] { return testsupport::readFile(number).find('\n') != std::string::npos; }, 20s);
    name = ":" + testsupport::readFile(number).substr(0, testsupport::readFile(number).find('\n'));
  }
  std::string env() const { return "DISPLAY=" + name + " "; }
  std::optional<testsupport::ChildProcess> server;
  std::string name;
};

// What a user's machine does with a link's secret "PASSWORD.KEY": the key as a PEM file ssh
// reads (PKCS#8 around the P-256 scalar), the password for its VNC server.
void openLink(const std::string& secret, const fs::path& dir, std::string& password,
              std::string& key) {
  auto dot = secret.find('.');
  password = secret.substr(0, dot);
  auto scalar = relay::decodeBase64Url(secret.substr(dot + 1));
  ASSERT_TRUE(scalar && scalar->size() == 32) << secret;
  static const unsigned char prefix[] = {0x30, 0x41, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07,
                                         0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08,
                                         0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x04,
                                         0x27, 0x30, 0x25, 0x02, 0x01, 0x01, 0x04, 0x20};
  std::string der(reinterpret_cast<const char*>(prefix), sizeof prefix);
  key = (dir / "link_key").string();
  testsupport::writeFile(key, "-----BEGIN PRIVATE KEY-----\n" + relay::encodeBase64(der + *scalar) +
                                  "\n-----END PRIVATE KEY-----\n");
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

TEST(Console, PrepareListConnectEnd) {
  RelayClient c;
  const fs::path home = c.dir();
  testsupport::writeFile(home / "config/tovalo/support.conf",
                         testsupport::readFile(relayDir() / "support.conf"));
  const std::string console = "XDG_CONFIG_HOME=" + shellWord((home / "config").string()) +
                              " XDG_STATE_HOME=" + shellWord((home / "state").string()) +
                              " XDG_RUNTIME_DIR=" + shellWord(home.string()) +
                              " " TOVALO_SUPPORT " ";

  Outcome prepared = run(console + "prepare --minutes 20 --hours 1");
  ASSERT_EQ(prepared.status, 0) << prepared.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(prepared.output, m, std::regex("tovalo:x:([^:\\s]+):(\\d+)")))
      << prepared.output;
  const std::string secret = m[1], port = m[2];
  // No secret of the link on the relay: only its public key went there.
  EXPECT_EQ(run("grep -rlF -e " + shellWord(secret.substr(secret.find('.') + 1)) +
                " /var/lib/tovalo-relay")
                .output,
            "");

  // The user's side of the link.
  Display user(home);
  run(user.env() + "xsetroot -solid '#3366cc'");
  std::string password, key;
  openLink(secret, home, password, key);
  fs::create_directories(home / "vnc");
  fs::permissions(home / "vnc", fs::perms::owner_all);
  testsupport::writeFile(home / "vnc/pw", password + "\n");
  testsupport::ChildProcess server(
      {"/usr/bin/x11vnc", "-display", user.name, "-unixsock", (home / "vnc/sock").string(),
       "-rfbport", "0", "-rfbportv6", "-1", "-noipv6", "-passwdfile",
       "rm:" + (home / "vnc/pw").string(), "-forever", "-shared", "-norc", "-quiet", "-nolookup"});
  ASSERT_TRUE(eventually([&] { return fs::exists(home / "vnc/sock"); }, 20s));
  auto tunnel = c.tunnel(key, std::stoi(port), (home / "vnc/sock").string());
  ASSERT_TRUE(eventually([&] { return listening(std::stoi(port)); }, 20s));

  Outcome listed = run(console + "list");
  EXPECT_NE(listed.output.find("-\t" + port + "\tlink\twaiting-for-supporter\t"), std::string::npos)
      << listed.output;

  // A picture through the console's tunnel, with the password file it wrote.
  fs::path shot = home / "shot.ppm";
  Outcome snapped =
      run("timeout 60 env " + console + "connect " + port +
          " --viewer 'vncsnapshot -quiet -encodings zlib -passwd {passwd} {address} " +
          shot.string() + "'");
  ASSERT_EQ(snapped.status, 0) << snapped.output;
  EXPECT_EQ(
      run("convert " + shellWord(shot.string()) + " -format '%[pixel:p{10,10}]' info:").output,
      "srgb(51,102,204)");

  // TigerVNC's viewer, the console's default, on the supporter's own display: its pointer
  // reaches the user's desktop.
  if (run("command -v vncviewer").status == 0) {
    Display supporter(home, "1024x768x24");
    testsupport::ChildProcess viewer({"/bin/sh", "-c",
                                      "exec env " + supporter.env() + console + "connect " + port +
                                          " >" + shellWord((home / "viewer.log").string()) +
                                          " 2>&1"});
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
          window =
              run(supporter.env() + "xdotool search --name 'TigerVNC|localhost' | head -1").output;
          return !window.empty();
        },
        30s))
        << testsupport::readFile(home / "viewer.log");
    window.pop_back();
    // The user's screen in the viewer's window (at 1,20 on a display without a window
    // manager), and a click there moves the user's pointer (TigerVNC sends the pointer with
    // its buttons).
    fs::path seen = home / "supporter.png";
    EXPECT_TRUE(eventually(
        [&] {
          run(supporter.env() + "import -window root " + shellWord(seen.string()));
          return run("convert " + shellWord(seen.string()) + " -format '%[pixel:p{100,100}]' info:")
                     .output == "srgb(51,102,204)";
        },
        20s));
    EXPECT_TRUE(eventually(
        [&] {
          run(supporter.env() + "xdotool mousemove --window " + window + " 123 87 click 1");
          return run(user.env() + "xdotool getmouselocation").output.find("x:123 y:87") !=
                 std::string::npos;
        },
        20s))
        << testsupport::readFile(home / "viewer.log");
  }

  // end: the user's connection is closed by the relay; the link does not open again.
  Outcome ended = run(console + "end " + port);
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_TRUE(tunnel.waitForExit(10s).has_value());
  auto again = c.tunnel(key, std::stoi(port), (home / "vnc/sock").string());
  EXPECT_TRUE(again.waitForExit(15s).has_value());
  EXPECT_FALSE(listening(std::stoi(port)));
}
