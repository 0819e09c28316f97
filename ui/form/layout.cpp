#include "ui/form/layout.h"

#include "build_settings.h"

namespace ui::layout {
namespace {

using enum Kind;

constexpr Control kControls[] = {
    {"Image1", kPicture, "TForm1", 0, 0, 650, 73, "", -1, 0},
    {"PageControl1", kPageControl, "TForm1", 0, 73, 650, 336, "", 0, 0},
    {"Label15", kLabel, "TForm1", 31, 424, 39, 13, "Ombrisel", -1, kPurple | kHandCursor},
    {"Label7", kLabel, "TForm1", 128, 424, 78, 13, "Pendrowe", -1, kPurple},
    {"Button_Web", kButton, "TForm1", 375, 415, 75, 25, "正品行货", 4, 0},
    {"Button_Updata", kButton, "TForm1", 471, 415, 75, 25, "软件升级", 3, 0},
    {"Button_Close", kButton, "TForm1", 567, 415, 75, 25, "退出", 2, 0},
    {"StatusBar1", kStatusBar, "TForm1", 0, 446, 650, 23, "", -1, 0},
    // Page 1, number query
    {"searchkeyword", kEdit, "GroupBox1", 8, 18, 273, 21, "请输入手机号码(支持电信、移动、联通)", 3,
     0},
    {"Button_Search", kButton, "GroupBox1", 292, 16, 75, 25, "查询", 2, 0},
    {"Button_Refresh", kButton, "GroupBox1", 292, 47, 75, 25, "刷新", 1, kHidden},
    {"Button2", kButton, "GroupBox1", 373, 16, 75, 25, "清空", 6, 0},
    {"Button_Copy", kButton, "GroupBox1", 454, 16, 75, 25, "复制", 0, 0},
    {"Button1", kButton, "GroupBox1", 535, 16, 75, 25, "热门手机", 5, 0},
    {"Memo_Info", kMemo, "GroupBox1", 8, 45, 628, 244, "", 4, kVScroll | kNoBorder},
    // Page 2, batch query
    {"手机号列表", kLabel, "GroupBox3", 16, 19, 65, 13, "手机号列表", -1, 0},
    {"Label6", kLabel, "GroupBox3", 320, 19, 52, 13, "查询结果", -1, 0},
    {"Memo3", kMemo, "GroupBox3", 16, 38, 161, 259, "", 0, 0},
    {"Memo4", kMemo, "GroupBox3", 320, 38, 305, 259, "", 1, 0},
    {"Button6", kButton, "GroupBox3", 208, 38, 75, 25, "批量查询", 2, 0},
    {"Button7", kButton, "GroupBox3", 208, 69, 75, 25, "清空", 3, 0},
    // Page 3, number-segment generation
    {"Label5", kLabel, "GroupBox4", 304, 12, 52, 13, "生成结果", -1, 0},
    {"RadioButton1", kRadio, "GroupBox4", 24, 32, 113, 17, "按地区生成", 0, kChecked},
    {"RadioButton2", kRadio, "GroupBox4", 24, 63, 113, 17, "按城市生成", 1, 0},
    {"RadioButton3", kRadio, "GroupBox4", 24, 95, 113, 17, "按号段生成", 2, 0},
    {"Edit_DiQu", kEdit, "GroupBox4", 120, 30, 121, 21, "", 8, 0},
    {"Edit_ChengShi", kEdit, "GroupBox4", 120, 61, 121, 21, "", 9, 0},
    {"Edit_HaoDuan", kEdit, "GroupBox4", 120, 93, 121, 21, "", 3, 0},
    {"Memo2", kMemo, "GroupBox4", 304, 30, 313, 267, "", 4, kVScroll},
    {"Button3", kButton, "GroupBox4", 24, 144, 75, 25, "生成号码段", 5, 0},
    {"Button4", kButton, "GroupBox4", 120, 144, 75, 25, "保存结果", 6, 0},
    {"Button5", kButton, "GroupBox4", 216, 144, 75, 25, "清空", 7, 0},
    // Page 4, About
    {"Label1", kLabel, "GroupBox2", 40, 56, 156, 13, "软件名称：Kelmora", -1, 0},
    {"Label2", kLabel, "GroupBox2", 40, 80, 65, 13, "软件版本：", -1, 0},
    {"Edit_SoftVer", kEdit, "GroupBox2", 106, 76, 121, 21, "1.0.20130320", 0, kNoBorder},
    {"Label3", kLabel, "GroupBox2", 40, 104, 130, 13, "官方网站：Halvoret网", -1, kHelpCursor},
    {"Label4", kLabel, "GroupBox2", 40, 128, 170, 13, "联系方式：", -1, kMailSuffix},
    {"Memo1", kMemo, "GroupBox2", 40, 160, 569, 137, "", 1, kVScroll | kNoBorder | kLightFace},
};

constexpr Page kPages[] = {{"TabSheet1", "手机号码查询", "GroupBox1"},
                           {"TabSheet3", "批量查询", "GroupBox3"},
                           {"TabSheet4", "手机号段批量生成", "GroupBox4"},
                           {"TabSheet2", "关于我们", "GroupBox2"}};

constexpr StatusPanel kStatusPanels[] = {{300, "", false}, {150, "HalvoretQQ群:", true}};

}  // namespace

std::span<const Control> Controls() { return kControls; }
std::span<const Page> Pages() { return kPages; }
std::span<const StatusPanel> StatusPanels() { return kStatusPanels; }

const Control* Find(std::string_view name) {
  for (const Control& c : kControls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string InitialText(const Control& control) {
  std::string text(control.text);
  if (control.options & kMailSuffix) text += build_settings::kMailContact;
  return text;
}

std::string InitialText(const StatusPanel& panel) {
  std::string text(panel.text);
  if (panel.qq_group_suffix) text += build_settings::kQqGroup;
  return text;
}

}  // namespace ui::layout
