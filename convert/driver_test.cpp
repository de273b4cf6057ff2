#include "convert/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  int result;
  int32_t value;
};

// Parses the number of the option argv[1] with what follows as further arguments.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "morvake");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  Parsed p{0, -777};
  p.result = parse_number_option(static_cast<int>(argv.size()), argv.data(), 1, 2, &p.value);
  return p;
}

}  // namespace

TEST(ParseNumberOption, Table) {
  const struct {
    std::vector<std::string> args;
    int result;
    int32_t value;  // -777: not written
  } cases[] = {
      {{"-s588"}, 0, 588},
      {{"-s-588"}, 0, -588},
      {{"-s12L"}, 0, 12},
      {{"-s12l"}, 0, 12},
      {{"-s1.5"}, 0, 1},
      {{"-s+7"}, 0, 7},
      {{"-s3-4"}, 0, 3},
      {{"-s--5"}, 0, 0},
      {{"-s+-5"}, 0, 0},
      {{"-s4294967297"}, 0, 1},           // wraps modulo 2^32
      {{"-s2147483648"}, 0, INT32_MIN},
      {{"-s", "300", "IN.BIN"}, 1, 300},
      {{"-s", "1.BIN"}, 1, 1},
      {{"-s"}, -1, -777},                 // no next argument
      {{"-s", "IN.BIN"}, -1, -777},       // the name is no number and is not taken
      {{"-sx"}, -1, -777},
      {{"-s-"}, -1, -777},
      {{"-sL"}, -1, -777},
      {{"-s5x"}, -1, -777},
      {{"-s."}, -1, -777},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Parsed p = parse(c.args);
    EXPECT_EQ(c.result, p.result);
    EXPECT_EQ(c.value, p.value);
  }
}
