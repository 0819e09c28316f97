#include "platform/desktop.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Kind = ScopedDesktopRecorder::Kind;

TEST(DesktopTest, RecorderSeesEachCallWithTheApplicationTitle) {
  SetApplicationTitle("Tovrane V1.0");
  ScopedDesktopRecorder seen;
  ShowMessage("只能输入数字");
  ReportError("cannot open the database");
  OpenUrl("https://halvoret.example/?qq=Varnodel1.0");

  ASSERT_EQ(seen.events().size(), 3u);
  EXPECT_EQ(seen.events()[0].kind, Kind::kMessage);
  EXPECT_EQ(seen.events()[0].caption, "Tovrane V1.0");
  EXPECT_EQ(seen.events()[1].kind, Kind::kErrorReport);
  EXPECT_EQ(seen.events()[1].caption, "Tovrane V1.0");
  EXPECT_EQ(seen.messages(), std::vector<std::string>{"只能输入数字"});
  EXPECT_EQ(seen.error_reports(), std::vector<std::string>{"cannot open the database"});
  EXPECT_EQ(seen.urls(), std::vector<std::string>{"https://halvoret.example/?qq=Varnodel1.0"});
}

TEST(DesktopTest, NestedRecordersGiveTheOuterOneBack) {
  ScopedDesktopRecorder outer;
  {
    ScopedDesktopRecorder inner;
    ShowMessage("inner");
    EXPECT_EQ(inner.messages(), std::vector<std::string>{"inner"});
  }
  ShowMessage("outer");
  EXPECT_EQ(outer.messages(), std::vector<std::string>{"outer"});
}

TEST(DesktopTest, WithoutADesktopCallsStillReturn) {
  Desktop* previous = SetDesktop(nullptr);
  ShowMessage("to standard error");
  ReportError("to standard error");
  OpenUrl("https://halvoret.example");  // dropped
  SetDesktop(previous);
}

}  // namespace
}  // namespace platform
