// The ping log's file name is made from the unit's address, which a discovery answer can set to
// any text: only a valid dotted IPv4 address may name a file, so that text such as "..\..\x"
// never writes a log outside the ping_logs folder.
#include <gtest/gtest.h>

#include "tools/multi_ping_model.hpp"

using namespace tavrin;

TEST(PingLogName, ValidAddressNamesTheFile) {
  const std::string name = ping_log_name("192.168.1.20", now_local());
  ASSERT_EQ(name.rfind("device_192.168.1.20_time_", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("device_192.168.1.20_time_HH_MM_SS.csv").size());
  EXPECT_EQ(name.substr(name.size() - 4), ".csv");
}

TEST(PingLogName, AnythingButAValidIpv4AddressNamesNoFile) {
  for (const char* ip : {"..\\..\\x", "../../x", "10.0.0.1\\..\\..\\x", "10.0.0.1/../x", "",
                         "C:\\Windows\\x", "host", "10.0.0.256", "10.0.0.1 ", "::1", "10.0.0"}) {
    SCOPED_TRACE(ip);
    EXPECT_EQ(ping_log_name(ip, now_local()), "");
  }
}
