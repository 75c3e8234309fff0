// The service's reading side without a socket or a line: requests, their
// refusals with the CLI's exit codes, base64, id and port lists, the config file.
#include "service/ServiceRequest.h"
#include "ScopedUserDirs.h"
#include "download/Outcome.h"
#include "service/ServiceConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace
{
// One line that must be refused, the exit code expected, and a piece of text the reason must
// contain.
struct RefusalCase
{
    const char* pszLine;
    int nExit;
    const char* pszWords; // a part of the reason
};

TEST(ServiceRequestTest, EveryKindIsReadWithItsFields)
{
    std::optional<JsonValue> tag;
    ServiceRefusal refusal;
    auto read = [&](const std::string& strLine)
    {
        auto request = ReadServiceRequest(strLine, tag, refusal);
        EXPECT_TRUE(request) << strLine << ": " << refusal.strWhy;
        // A refusal yields a default request, so the remaining checks still run and report.
        return request.value_or(ServiceRequest{});
    };
    ServiceRequest r = read(R"({"kind":"info","port":"/dev/ttyUSB0","tag":7})");
    EXPECT_EQ(r.nKind, ServiceKind::Info);
    EXPECT_EQ(r.strPort, "/dev/ttyUSB0");
    // With no "id" the request's device id defaults to 1.
    EXPECT_EQ(r.byDeviceID, 1); // as lumivo-cli's --id
    ASSERT_TRUE(r.tag);
    EXPECT_EQ(r.tag->n, 7);
    r = read(R"({"kind":"show","port":"COM3","id":2,"number":42})");
    EXPECT_EQ(r.nKind, ServiceKind::Show);
    EXPECT_EQ(r.byDeviceID, 2);
    EXPECT_EQ(r.nNumber, 42);
    r = read(R"({"kind":"bright","port":"COM3","level":15})");
    EXPECT_EQ(r.nNumber, 15);
    EXPECT_EQ(read(R"({"kind":"on","port":"COM3"})").nKind, ServiceKind::On);
    EXPECT_EQ(read(R"({"kind":"off","port":"COM3","id":255})").byDeviceID, 255);
    // The block is decoded from base64: "AAEC/w==" gives the bytes 0, 1, 2, 255.
    r = read(R"({"kind":"download","port":"COM3","slot":9,"block":"AAEC/w==","path":"/p/a.png"})");
    EXPECT_EQ(r.nKind, ServiceKind::Download);
    EXPECT_EQ(r.vecBlock, std::vector<BYTE>({0, 1, 2, 255}));
    EXPECT_EQ(r.strPath, "/p/a.png");
    r = read(R"({"kind":"scan","port":"COM3","ids":"3,1-2"})");
    // Scan keeps the ids in the order written, 3 then 1 then 2. ReadIdList below sorts its result
    // instead.
    EXPECT_EQ(r.vecScanIds, std::vector<BYTE>({3, 1, 2}));
    // Without "ids", scan covers every id from 0 to 254.
    EXPECT_EQ(read(R"({"kind":"scan","port":"COM3"})").vecScanIds.size(), 255u); // 0 to 254
    // "slots" needs no port and takes "id" as an optional filter.
    EXPECT_EQ(*read(R"({"kind":"slots","id":4})").filterId, 4);
    // Whitespace around the object is accepted.
    EXPECT_EQ(read(R"( {"kind":"subscribe"} )").nKind, ServiceKind::Subscribe);
    // A tag may be a string as well as a number.
    EXPECT_EQ(read(R"({"kind":"lines","tag":"x"})").tag->str, "x");
}

TEST(ServiceRequestTest, RefusalsSayWhyWithTheCliExitCode)
{
    // Every refusal here carries CLI_USAGE. The escape case expects the control character in the
    // unknown kind to be shown as "." in the reason. Ids given as strings and unknown fields such
    // as "file" are refused rather than ignored.
    const RefusalCase cases[] = {
        {"", CLI_USAGE, "not a request"},
        {"garbage", CLI_USAGE, "not a request"},
        {"[1,2]", CLI_USAGE, "not a request"},
        {R"({"kind":"info","port":"x"} trailing)", CLI_USAGE, "text after the object"},
        {R"({"port":"x"})", CLI_USAGE, "names its \"kind\""},
        {R"({"kind":7})", CLI_USAGE, "\"kind\" takes a string"},
        {R"({"kind":"reboot"})", CLI_USAGE, "unknown request \"reboot\""},
        {"{\"kind\":\"\\u001b[2J\"}", CLI_USAGE, "unknown request \".[2J\""},
        {R"({"kind":"info"})", CLI_USAGE, "names a \"port\""},
        {R"({"kind":"info","port":""})", CLI_USAGE, "names a \"port\""},
        {R"({"kind":"info","port":"x","id":256})", CLI_USAGE,
         "\"id\" takes a whole number 0 to 255"},
        {R"({"kind":"info","port":"x","id":"1"})", CLI_USAGE, "\"id\" takes a whole number"},
        {R"({"kind":"info","port":"x","file":"/etc/passwd"})", CLI_USAGE,
         "takes no field \"file\""},
        {R"({"kind":"show","port":"x"})", CLI_USAGE, "takes a picture \"number\""},
        {R"({"kind":"show","port":"x","number":-1})", CLI_USAGE, "\"number\" takes a whole number"},
        {R"({"kind":"bright","port":"x","level":16})", CLI_USAGE, "0 to 15"},
        {R"({"kind":"download","port":"x","slot":1})", CLI_USAGE, "a \"block\" (base64)"},
        {R"({"kind":"download","port":"x","slot":1,"block":"AA=A"})", CLI_USAGE, "not base64"},
        {R"({"kind":"download","port":"x","block":"AAAA"})", CLI_USAGE, "takes a \"slot\""},
        {R"({"kind":"scan","port":"x","ids":"5-2"})", CLI_USAGE, "\"ids\" takes device ids"},
        {R"({"kind":"subscribe","port":"x"})", CLI_USAGE, "takes no field \"port\""},
    };
    for (const RefusalCase& c : cases)
    {
        // Each failure is labelled with the line that caused it.
        SCOPED_TRACE(c.pszLine);
        std::optional<JsonValue> tag;
        ServiceRefusal refusal;
        EXPECT_FALSE(ReadServiceRequest(c.pszLine, tag, refusal));
        EXPECT_EQ(refusal.nExit, c.nExit);
        EXPECT_NE(refusal.strWhy.find(c.pszWords), std::string::npos) << refusal.strWhy;
    }
    // A refused request that carried a tag gives it back.
    std::optional<JsonValue> tag;
    ServiceRefusal refusal;
    // The tag is returned even when the kind is unknown, so the error can carry it.
    EXPECT_FALSE(ReadServiceRequest(R"({"kind":"nope","tag":"t1"})", tag, refusal));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->str, "t1");
}

TEST(ServiceRequestTest, Base64RoundTripsAndRefusesWhatIsNotIt)
{
    std::vector<BYTE> vec;
    // Lengths 0 to 69 cover every remainder modulo 3, so each padding form ("", "=", "==") is
    // round-tripped. The byte pattern i*37+11 wraps modulo 256.
    for (std::size_t n = 0; n < 70; ++n)
    {
        std::vector<BYTE> bytes(n);
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<BYTE>(i * 37 + 11);
        const std::string str = EncodeBase64(bytes.data(), bytes.size());
        ASSERT_TRUE(DecodeBase64(str, vec)) << str;
        EXPECT_EQ(vec, bytes);
    }
    EXPECT_TRUE(DecodeBase64("TWFu", vec));
    EXPECT_EQ(std::string(vec.begin(), vec.end()), "Man");
    // Refused: lengths that are not a multiple of 4, padding in the middle or three "=", set bits
    // left over before the padding, a newline, the "-_" alphabet, a fifth character after a full
    // group, and a leading "=".
    for (const char* sz : {"A", "AAA", "AA=A", "A===", "AB==", "ABC=" /* bits left over */, "AA\nA",
                           "AA-_", "AAAA=", "=AAA"})
        EXPECT_FALSE(DecodeBase64(sz, vec)) << sz;
    // "AA==" is accepted because the second "A" leaves no set bits over.
    EXPECT_TRUE(DecodeBase64("AA==", vec));
}

TEST(ServiceRequestTest, IdListsAndPortLists)
{
    std::vector<BYTE> ids;
    // Ranges are expanded, and the result is sorted with duplicates removed: "0-2,255,1" gives 0,
    // 1, 2, 255.
    EXPECT_TRUE(ReadIdList("0-2,255,1", ids));
    EXPECT_EQ(ids, std::vector<BYTE>({0, 1, 2, 255}));
    // Refused: empty lists or items, ids above 255, open or reversed ranges, spaces, and
    // "00000001".
    for (const char* sz : {"", ",", "1,", "256", "1-", "-1", "3-1", "1 2", "00000001"})
        EXPECT_FALSE(ReadIdList(sz, ids)) << sz;

    std::vector<HeldPort> ports;
    std::string strWhy;
    // "@" starts a port's ids. Later items that are numbers or ranges extend that list, any other
    // item starts a new port, and a port given without ids gets id 1. A space after a comma is
    // allowed.
    ASSERT_TRUE(ReadPortList("/dev/ttyUSB0@1,2,5-6,COM3, /dev/pts/4@7", ports, strWhy)) << strWhy;
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].strPort, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].vecIds, std::vector<BYTE>({1, 2, 5, 6}));
    EXPECT_EQ(ports[1].strPort, "COM3");
    EXPECT_EQ(ports[1].vecIds, std::vector<BYTE>({1}));
    EXPECT_EQ(ports[2].vecIds, std::vector<BYTE>({7}));
    // Refused: an empty list or item, "@" with no ids or with non-numbers, no port name, and an id
    // above 255.
    for (const char* sz : {"", "COM3,,COM4", "COM3@", "COM3@x", "@1", "COM3@300"})
    {
        std::vector<HeldPort> bad;
        EXPECT_FALSE(ReadPortList(sz, bad, strWhy)) << sz;
    }
}

TEST(ServiceConfigTest, OnlyAConfigOfTheUsersOwnIsRead)
{
    CScopedUserDirs dirs;
    ASSERT_TRUE(dirs.IsValid());
    const std::string strPath = ServiceConfigPath();
    // ServiceConfigPath must lie under the scoped root, so the test never touches the real user's
    // config.
    EXPECT_EQ(strPath, dirs.Root() + "/config/lumivo/lumivod.conf");
    std::vector<HeldPort> ports;
    bool bFound = true;
    std::string strWhy;
    // A missing file is not an error; it only sets bFound to false.
    EXPECT_TRUE(ReadServiceConfig(strPath, ports, bFound, strWhy)); // none: no error
    EXPECT_FALSE(bFound);

    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
    {
        std::ofstream file(strPath);
        // Comment lines, blank lines and spaces around "=" and the value are accepted.
        file << "# the service's lines\n\nport = /dev/ttyUSB0@1,2\n  port=COM3  \n";
    }
    const struct
    {
        mode_t nMode;
        bool bRead;
    } modes[] = {{0600, true},  {0400, true},  {0640, false},
                 {0604, false}, {0660, false}, {0644, false}};
    for (const auto& m : modes)
    {
        SCOPED_TRACE(m.nMode);
        ASSERT_EQ(chmod(strPath.c_str(), m.nMode), 0);
        ports.clear();
        strWhy.clear();
        EXPECT_EQ(ReadServiceConfig(strPath, ports, bFound, strWhy), m.bRead) << strWhy;
        EXPECT_TRUE(bFound);
        if (m.bRead)
        {
            ASSERT_EQ(ports.size(), 2u);
            EXPECT_EQ(ports[0].vecIds, std::vector<BYTE>({1, 2}));
            EXPECT_EQ(ports[1].strPort, "COM3");
        }
        else
        {
            EXPECT_TRUE(ports.empty());
            EXPECT_NE(strWhy.find("chmod 600"), std::string::npos) << strWhy;
        }
    }

    // A link in its place is not followed; a line that is not a setting is refused.
    {
        std::ofstream file(strPath);
        file << "port = COM1\nmqtt = x\n";
    }
    ASSERT_EQ(chmod(strPath.c_str(), 0600), 0);
    EXPECT_FALSE(ReadServiceConfig(strPath, ports, bFound, strWhy));
    // An unknown setting fails the whole file, and the reason names its line.
    EXPECT_NE(strWhy.find("line 2"), std::string::npos) << strWhy;
    const std::string strLink = strPath + ".link";
    ASSERT_EQ(symlink(strPath.c_str(), strLink.c_str()), 0);
    EXPECT_FALSE(ReadServiceConfig(strLink, ports, bFound, strWhy));
}
} // namespace
