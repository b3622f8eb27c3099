/*
 * Turns a compiled-in table of translated texts into one JSON document per language and adds the
 * three to the localization catalog as an in-memory file system. Include does this work through a
 * function-local static, so the first call touches the catalog and later calls get the stored
 * result. Offered repeats the language names that the conversion uses for its files. The two
 * places have to change together when a language is added or dropped.
 */
#include "ruvo/locales/locales.h"

#include <iterator>
#include <map>

#include "base/json/json.h"
#include "ruvo/i18n/catalog.h"
#include "ruvo/internal/l10n/l10n.h"

namespace ruvo::locales {
namespace {

// One text under its catalog key. Rows are filled by position, so swapping the two Chinese columns
// still compiles and shows up only as wrong text. Placeholders such as {app} are matched by name
// and must stay unchanged in each translation.
struct Row {
  const char* key;
  const char* ja;
  const char* zhHans;
  const char* zhHant;
};

// The framework texts shown by this toolkit's components; the other keys of
// the English file stay English in these languages.
const Row kRows[] = {
    {"undo", "取り消す", "撤销", "還原"},
    {"cut", "切り取り", "剪切", "剪下"},
    {"copy", "コピー", "复制", "拷貝"},
    {"paste", "貼り付け", "粘贴", "貼上"},
    {"delete", "削除", "删除", "刪除"},
    {"selectAll", "すべてを選択", "全选", "全選"},
    {"menuUndo", "取り消す", "撤销", "還原"},
    {"menuRedo", "やり直す", "重做", "重做"},
    {"menuCut", "切り取り", "剪切", "剪下"},
    {"menuCopy", "コピー", "复制", "拷貝"},
    {"menuPaste", "貼り付け", "粘贴", "貼上"},
    {"menuPasteAndMatchStyle", "ペーストしてスタイルを合わせる", "粘贴并匹配样式", "貼上並符合樣式"},
    {"menuDelete", "削除", "删除", "刪除"},
    {"menuSelectAll", "すべてを選択", "全选", "全選"},
    {"menuReload", "再読み込み", "重新载入", "重新載入"},
    {"menuForceReload", "強制再読み込み", "强制重新载入", "強制重新載入"},
    {"menuToggleDevTools", "開発者ツールの表示を切り替える", "切换开发者工具", "切換開發者工具"},
    {"menuActualSize", "実際のサイズ", "实际大小", "實際大小"},
    {"menuZoomIn", "拡大", "放大", "放大"},
    {"menuZoomOut", "縮小", "缩小", "縮小"},
    {"menuToggleFullScreen", "フルスクリーンを切り替える", "切换全屏幕", "切換全螢幕"},
    {"menuMinimize", "最小化", "最小化", "縮到最小"},
    {"menuZoom", "拡大／縮小", "缩放", "縮放"},
    {"menuBringAllToFront", "すべてを手前に移動", "前置全部窗口", "將此程式所有視窗移至最前"},
    {"menuClose", "閉じる", "关闭", "關閉"},
    {"menuCloseWindow", "ウインドウを閉じる", "关闭窗口", "關閉視窗"},
    {"menuNew", "新規", "新建", "新增"},
    {"menuOpen", "開く…", "打开…", "打開…"},
    {"menuOpenRecent", "最近使った項目を開く", "打开最近使用", "打開最近使用過的"},
    {"menuSave", "保存", "存储", "儲存"},
    {"menuSaveAs", "別名で保存…", "存储为…", "儲存為…"},
    {"menuDuplicate", "複製", "创建副本", "複製"},
    {"menuRename", "名称変更…", "重新命名…", "重新命名…"},
    {"menuMoveTo", "移動…", "移到…", "移至…"},
    {"menuRevertToSaved", "保存時の状態に戻す", "复原到已存储版本", "回復到上次儲存的版本"},
    {"menuQuitApp", "{app}を終了", "退出{app}", "結束{app}"},
    {"menuAbout", "{app}について", "关于{app}", "關於{app}"},
    {"menuHide", "{app}を隠す", "隐藏{app}", "隱藏{app}"},
    {"menuHideOthers", "ほかを隠す", "隐藏其他", "隱藏其他"},
    {"menuShowAll", "すべてを表示", "全部显示", "顯示全部"},
    {"menuServices", "サービス", "服务", "服務"},
    {"menuStartSpeaking", "読み上げを開始", "开始朗读", "開始朗讀"},
    {"menuStopSpeaking", "読み上げを停止", "停止朗读", "停止朗讀"},
    {"menuFile", "ファイル", "文件", "檔案"},
    {"menuEdit", "編集", "编辑", "編輯"},
    {"menuView", "表示", "显示", "顯示方式"},
    {"menuFormat", "フォーマット", "格式", "格式"},
    {"menuWindow", "ウインドウ", "窗口", "視窗"},
    {"menuHelp", "ヘルプ", "帮助", "輔助說明"},
    {"menuBold", "太字", "粗体", "粗體"},
    {"menuItalic", "斜体", "斜体", "斜體"},
    {"menuUnderline", "下線", "下划线", "底線"},
    {"menuStrikethrough", "取り消し線", "删除线", "刪除線"},
    {"menuAlignLeft", "左揃え", "左对齐", "靠左對齊"},
    {"menuCenter", "中央揃え", "居中", "置中對齊"},
    {"menuAlignRight", "右揃え", "右对齐", "靠右對齊"},
    {"menuSpeech", "スピーチ", "朗读", "語音"},
    {"menuClearRecent", "メニューを消去", "清除菜单", "清除選單"},
    {"cancel", "キャンセル", "取消", "取消"},
    {"save", "保存", "存储", "儲存"},
    {"ok", "OK", "好", "好"},
    {"open", "開く", "打开", "打開"},
    {"selectFolder", "フォルダを選択", "选择文件夹", "選擇檔案夾"},
    {"clearTerminal", "消去", "清除", "清除"},
    {"clipboardRead", "プログラムがクリップボードの読み取りを求めています", "有程序想要读取剪贴板",
     "有程式想要讀取剪貼簿"},
    {"clipboardReadAllow", "許可", "允许", "允許"},
    {"clipboardReadDeny", "拒否", "拒绝", "拒絕"},
    {"clipboardReadEmpty", "クリップボードは空です。", "剪贴板为空。", "剪貼簿是空的。"},
    {"selected", "選択済み", "已选择", "已選取"},
};

base::Error includeOnce() {
  base::json::Value ja = base::json::Value::MakeObject();
  base::json::Value hans = base::json::Value::MakeObject();
  base::json::Value hant = base::json::Value::MakeObject();
  for (const Row& r : kRows) {
    ja.Set(r.key, base::json::Value::String(r.ja));
    hans.Set(r.key, base::json::Value::String(r.zhHans));
    hant.Set(r.key, base::json::Value::String(r.zhHant));
  }
  std::map<std::string, std::string> files;
  // Each pair deduces to the same type, a const char* and a pointer to the object, which the
  // braced list needs; the pointers also spare copies of the objects.
  for (auto& [name, obj] : {std::pair{"ja", &ja}, std::pair{"zh-Hans", &hans}, std::pair{"zh-Hant", &hant}}) {
    auto text = base::json::Marshal(*obj);
    // Returning here happens before the catalog is touched, so a failed conversion adds none of
    // the languages.
    if (!text.ok()) return text.error();
    // The language is carried by the file name: "zh-Hans" becomes "zh-Hans.json".
    files[std::string(name) + ".json"] = *text;
  }
  return l10n::Catalog().Add(std::make_shared<const i18n::MapFS>(std::move(files)));
}

}  // namespace

const std::vector<std::string>& Offered() {
  // A name listed here without a matching file in includeOnce would be offered without texts.
  static const std::vector<std::string> langs{"ja", "zh-Hans", "zh-Hant"};
  return langs;
}

base::Error Include() {
  // C++ runs this initializer once even when threads race, and the others wait for it. An error is
  // stored like a success, so a failed first call is not retried.
  static const base::Error err = includeOnce();
  return err;
}

}  // namespace ruvo::locales
