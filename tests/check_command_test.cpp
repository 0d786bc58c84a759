// tarvex --check on real files, a real redis-server (with a password) and a real
// listening receiver: its exit status, the problem lines it names, and that no
// password ever shows.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/http_test_server.h"
#include "tests/support/redis_server_process.h"
#include "tests/support/scripted_resp_server.h"
#include "tests/support/test_env.h"
#include "tests/support/worked_example.h"

namespace {

constexpr const char* kPassword = "s3cret-Pa55word";
constexpr int kCheckWaitMs = 30000;

class CheckCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.start());
    // Set after the start, which waits for an answer to a PING without AUTH.
    ASSERT_EQ(redis_.cli({"CONFIG", "SET", "requirepass", kPassword}), "OK");
    ASSERT_TRUE(receiver_.start());
    writeRedis("Mode=1\n[ConnectionMaster]\nMasterNum=1\nMasterIp0=127.0.0.1\nMasterPort0=" +
               std::to_string(redis_.port()) + "\n");
    writeSync(receiver_.url("/api/log"), kWorkedExampleDictionaries);
    root_.writeCfg("tarvex.ini", std::string("[RedisAuth]\nRedisPassword=") + kPassword + "\n");
  }

  void writeRedis(const std::string& afterMode) {
    root_.writeCfg("rdsset.ini", "[ConnectionMode]\n" + afterMode);
  }
  void writeSync(const std::string& url, const std::string& dictionaries) {
    root_.writeCfg("logsynset.ini",
                   "[tovraurl]\nurl=" + url + "\n[synLogFlag]\nFlag=0\n" + dictionaries);
  }

  // Runs the check; returns its exit status, output in output_.
  int check() {
    output_.clear();
    const int status = runCommand({TARVEX_BINARY, "--check"}, kCheckWaitMs, &output_);
    EXPECT_EQ(output_.find(kPassword), std::string::npos) << output_;
    return status;
  }

  bool has(const std::string& text) const { return output_.find(text) != std::string::npos; }

  RedisServerProcess redis_;
  HttpTestServer receiver_;
  TempRoot root_;
  std::string output_;
};

TEST_F(CheckCommandTest, GoodConfigurationAnswersEverywhere) {
  EXPECT_EQ(check(), 0) << output_;
  EXPECT_TRUE(has("  mode                     1 (masters only)\n")) << output_;
  EXPECT_TRUE(has("  url                      " + receiver_.url("/api/log") + "\n")) << output_;
  EXPECT_TRUE(has("  stations                 1 (stationnum=1)\n")) << output_;
  EXPECT_TRUE(has("  Redis AUTH               user (default), password (set)\n")) << output_;
  EXPECT_TRUE(has("  master " + redis_.address() + "   ok      PONG in ")) << output_;
  EXPECT_TRUE(has("  receiver                 ok      TCP connect in ")) << output_;
  EXPECT_TRUE(has("\nProblems\n  none\n")) << output_;
  EXPECT_TRUE(has("Result: 0 error(s), 0 warning(s), 0 failed tries: the settings can work "
                  "and everything answers\n")) << output_;
}

TEST_F(CheckCommandTest, SettingsThatCannotWorkAreNamedAndFail) {
  writeRedis("Mode=1\n");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  error  rdsset.ini: mode 1 needs a master and [ConnectionMaster] lists "
                  "none; set MasterNum=1, MasterIp0= and MasterPort0=\n")) << output_;

  writeRedis("Mode=3\n");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  error  rdsset.ini: mode 3 needs a Sentinel and [Sentinel] lists none")) << output_;

  writeRedis("Mode=1\n[ConnectionMaster]\nMasterNum=1\nMasterIp0=127.0.0.1\nMasterPort0=" +
             std::to_string(redis_.port()) + "\n");
  writeSync("https://127.0.0.1:" + std::to_string(receiver_.port()) + "/api", "");
  root_.writeCfg("tarvex.ini", std::string("[RedisAuth]\nRedisPassword=") + kPassword +
                                   "\n[Http]\nCaFile=" + root_.path() + "/no-ca.pem\n");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  error  tarvex.ini: CaFile " + root_.path() +
                  "/no-ca.pem cannot be read (No such file or directory); fix the path or the "
                  "file's permissions\n")) << output_;

  writeSync("ftp://127.0.0.1/x", "");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  error  logsynset.ini: the url's scheme \"ftp\" is not supported; only http "
                  "and https are\n")) << output_;
}

TEST_F(CheckCommandTest, UnreachableOrRefusingRedisFailsTheTry) {
  // Master 0 refuses the password, master 1 is not there at all.
  const int closed = freeLoopbackPort();
  writeRedis("Mode=1\n[ConnectionMaster]\nMasterNum=2\nMasterIp0=127.0.0.1\nMasterPort0=" +
             std::to_string(redis_.port()) + "\nMasterIp1=127.0.0.1\nMasterPort1=" +
             std::to_string(closed) + "\n");
  root_.writeCfg("tarvex.ini", "[RedisAuth]\nRedisPassword=not-the-password\n");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_EQ(output_.find("not-the-password"), std::string::npos) << output_;
  EXPECT_TRUE(has("  master " + redis_.address() + "   FAILED  AUTH refused: WRONGPASS")) << output_;
  EXPECT_TRUE(has("  master 127.0.0.1:" + std::to_string(closed) +
                  "   FAILED  cannot connect: Connection refused\n")) << output_;
  EXPECT_TRUE(has("Result: 0 error(s), 0 warning(s), 2 failed tries: the service cannot work "
                  "like this\n")) << output_;
}

TEST_F(CheckCommandTest, OddButWorkingSettingsGiveWarningsOnly) {
  // Station code "北京" in GBK twice, an empty code, a count above the entries, a
  // cut description, a misspelt key, a key past its count, a long URL.
  const std::string longDesc(130, 'd');
  const std::string longUrl = receiver_.url("/" + std::string(520, 'p'));
  writeSync(longUrl,
            "[appSysId]\nappsysidnum=1\nappsysid0=3\nappsysiddesc0=" + longDesc + "\n"
            "[stationInfo]\nstationnum=4\n"
            "stationcode0=\xB1\xB1\xBE\xA9\nstationdesc0=a\n"
            "stationcode1=\xB1\xB1\xBE\xA9\nstationdesc1=b\n"
            "stationcode2=\nstationdesc2=c\n"
            "StationDesc2=x\nstationcode9=z\n");
  EXPECT_EQ(check(), 0) << output_;
  const std::string expected[] = {
      "  warn   logsynset.ini: url is " + std::to_string(longUrl.size()) +
          " characters; only the first 511 are used. Shorten it\n",
      "  warn   logsynset.ini: appsysiddesc0 is 130 bytes; only the first 127 are kept. Shorten it\n",
      "  warn   logsynset.ini: stationcode1 repeats code \"北京\" (GBK) of entry 0; the later entry "
      "1 wins. Remove one or give it its own code\n",
      "  warn   logsynset.ini: entry 2 of [stationInfo] has an empty stationcode2 and can never "
      "match; write its code\n",
      "  warn   logsynset.ini: stationnum is 4 but 1 entry is not written (first: 3); they read "
      "as empty. Lower the count or write them\n",
      "  warn   logsynset.ini:17: [stationInfo] StationDesc2 is never read; did you mean "
      "stationdesc2?\n",
      "  warn   logsynset.ini:18: [stationInfo] stationcode9 is never read: stationnum is 4. "
      "Raise the count or remove the key\n",
      "Result: 0 error(s), 7 warning(s), 0 failed tries: the settings can work and everything "
      "answers\n",
  };
  for (const std::string& line : expected) EXPECT_TRUE(has(line)) << line << "\n---\n" << output_;
}

TEST_F(CheckCommandTest, SentinelModeTriesTheSentinelAndTheMasterItNames) {
  RedisServerProcess sentinel;
  ASSERT_TRUE(sentinel.startSentinel("sentinel monitor mymaster 127.0.0.1 " +
                                     std::to_string(redis_.port()) + " 1\n" +
                                     "sentinel auth-pass mymaster " + kPassword + "\n"));
  writeRedis("Mode=3\n[Sentinel]\nSentinelNum=1\nSentinelIp0=127.0.0.1\nSentinelPort0=" +
             std::to_string(sentinel.port()) + "\n");
  EXPECT_EQ(check(), 0) << output_;
  EXPECT_TRUE(has("  Sentinel " + sentinel.address() + " ok      1 healthy master(s) in ")) << output_;
  EXPECT_TRUE(has("  master " + redis_.address() + " (found) ok      PONG in ")) << output_;
}

// A TLS receiver: openssl s_server with a certificate made for 127.0.0.1.
class TlsReceiver {
 public:
  bool start(const std::string& dir) {
    cert = dir + "/receiver.pem";
    key = dir + "/receiver.key";
    if (runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert}, 30000) != 0) {
      return false;
    }
    port = freeLoopbackPort();
    if (!server_.start({"openssl", "s_server", "-quiet", "-accept",
                        "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key})) {
      return false;
    }
    return waitUntil([&] { return runCommand({"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" +
                                                           std::to_string(port)}, 2000) == 0; },
                     10000, 50);
  }

  std::string cert;
  std::string key;
  int port = 0;

 private:
  ChildProcess server_;
};

TEST_F(CheckCommandTest, HttpsReceiverIsTriedWithATlsHandshake) {
  TlsReceiver tls;
  ASSERT_TRUE(tls.start(root_.path()));
  writeSync("https://127.0.0.1:" + std::to_string(tls.port) + "/api", "");
  const std::string auth = std::string("[RedisAuth]\nRedisPassword=") + kPassword + "\n";

  // Trusted through CaFile: the handshake completes.
  root_.writeCfg("tarvex.ini", auth + "[Http]\nCaFile=" + tls.cert + "\n");
  EXPECT_EQ(check(), 0) << output_;
  EXPECT_TRUE(has("  receiver                 ok      TLS handshake in ")) << output_;

  // The system store does not know the certificate: the try fails and says why.
  root_.writeCfg("tarvex.ini", auth + "[Http]\nClientKeyFile=" + tls.key + "\n");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  receiver                 FAILED  SSL certificate problem: self-signed certificate"))
      << output_;
  // The key's path may show here; its contents never.
  EXPECT_TRUE(has("  client key               " + tls.key + "\n")) << output_;
  EXPECT_FALSE(has("PRIVATE KEY")) << output_;
}

TEST_F(CheckCommandTest, ValuesLongerThanTheReaderKeepsAreErrors) {
  // tarvex.ini keeps values of up to 8191 bytes; the other two files lines of 1023.
  const std::string auth = std::string("[RedisAuth]\nRedisPassword=") + kPassword + "\n";
  root_.writeCfg("tarvex.ini", auth + "[Http]\nHeaderNum=2\nHeader0=" +
                                   std::string(8191, 'a') + "\nHeader1=" +
                                   std::string(9000, 'b') + "\n");
  writeSync(receiver_.url("/api/log"),
            "[stationInfo]\nstationnum=1\nstationcode0=ST1\nstationdesc0=" +
                std::string(1100, 'd') + "\n");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  error  logsynset.ini:8: [stationInfo] stationdesc0 is cut: its line is 1113 "
                  "bytes and only the first 1023 bytes of a line are read. Shorten it\n")) << output_;
  EXPECT_TRUE(has("  error  tarvex.ini:6: [Http] Header1 is cut: its value is 9000 bytes and only "
                  "the first 8191 are read. Shorten it\n")) << output_;
  EXPECT_FALSE(has("Header0 is cut")) << output_;
  EXPECT_TRUE(has("Result: 2 error(s), ")) << output_;
}

TEST_F(CheckCommandTest, UrlUserAndPasswordAreMasked) {
  writeSync("http://alice:url-Secret@127.0.0.1:" + std::to_string(receiver_.port()) + "/api/log",
            kWorkedExampleDictionaries);
  EXPECT_EQ(check(), 0) << output_;
  EXPECT_TRUE(has("  url                      http://***:***@127.0.0.1:" +
                  std::to_string(receiver_.port()) + "/api/log\n")) << output_;
  EXPECT_FALSE(has("alice")) << output_;
  EXPECT_FALSE(has("url-Secret")) << output_;
}

TEST_F(CheckCommandTest, UnreadableOptionsOrOldRedisForDurableAreErrors) {
  const std::string optionsPath = root_.cfgPath("tarvex.ini");
  ASSERT_EQ(0, std::remove(optionsPath.c_str()));
  ASSERT_EQ(0, mkdir(optionsPath.c_str(), 0755));
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  error  tarvex.ini: cannot be read (Is a directory); make it a file the "
                  "service can read\n")) << output_;
  EXPECT_TRUE(has("  file                     cannot be read: the service does not start\n"))
      << output_;
  ASSERT_EQ(0, rmdir(optionsPath.c_str()));

  ScriptedRespServer old;
  ASSERT_TRUE(old.start());
  old.setReply(std::string("AUTH ") + kPassword, respStatus("OK"));
  old.setReply("PING", respStatus("PONG"));
  old.setReply("INFO server", respBulk("# Server\r\nredis_version:6.0.16\r\n"));
  writeRedis("Mode=1\n[ConnectionMaster]\nMasterNum=1\nMasterIp0=127.0.0.1\nMasterPort0=" +
             std::to_string(old.port()) + "\n");
  root_.writeCfg("tarvex.ini", std::string("[RedisAuth]\nRedisPassword=") + kPassword +
                                   "\n[Durable]\nDurable=1\n");
  EXPECT_EQ(check(), 1) << output_;
  EXPECT_TRUE(has("  master " + old.address() + "   ok      PONG in ")) << output_;
  EXPECT_TRUE(has(" ms, Redis 6.0.16\n")) << output_;
  EXPECT_TRUE(has("  error  tarvex.ini: Durable=1 needs Redis 6.2 or later (XAUTOCLAIM), but "
                  "master " + old.address() + " runs 6.0.16, so the service does not start. "
                  "Upgrade Redis or set Durable=0\n")) << output_;

  // The same with Redis 7 passes.
  writeRedis("Mode=1\n[ConnectionMaster]\nMasterNum=1\nMasterIp0=127.0.0.1\nMasterPort0=" +
             std::to_string(redis_.port()) + "\n");
  EXPECT_EQ(check(), 0) << output_;
}

TEST_F(CheckCommandTest, KeepAliveShowsAsTheDeliveryUsesIt) {
  // The delivery keeps its connection for any value other than 0 (of the low 32 bits).
  const std::string auth = std::string("[RedisAuth]\nRedisPassword=") + kPassword + "\n";
  root_.writeCfg("tarvex.ini", auth + "[Http]\nKeepAlive=2\n");
  EXPECT_EQ(check(), 0) << output_;
  EXPECT_TRUE(has("  keep-alive               on\n")) << output_;
  root_.writeCfg("tarvex.ini", auth + "[Http]\nKeepAlive=0x100000000\n");
  EXPECT_EQ(check(), 0) << output_;
  EXPECT_TRUE(has("  keep-alive               off\n")) << output_;
}

TEST_F(CheckCommandTest, VersionAndHelpNeedNoConfiguration) {
  std::string out;
  EXPECT_EQ(runCommand({TARVEX_BINARY, "--version"}, 5000, &out), 0);
  EXPECT_EQ(out, "tarvex 1.0.0\n");
  EXPECT_EQ(runCommand({TARVEX_BINARY, "--help"}, 5000, &out), 0);
  EXPECT_EQ(out.rfind("Usage: tarvex [-self | --check | --version | --help]\n", 0), 0u) << out;
}

}  // namespace
