/*
 * Supplies the UI framework with this program's wording for its edit commands and clipboard
 * prompt. registerOnce first includes the framework's own locales, then turns the table of columns
 * into JSON files held in memory, builds a catalog from them and registers it.
 * RegisterFrameworkCatalog runs this once per process and gives every caller the same result.
 */
#include "internal/i18n/framework.h"

#include <map>
#include <mutex>
#include <string>

#include "base/json/json.h"
#include "internal/i18n/locale.h"
#include "ruvo/i18n/catalog.h"
#include "ruvo/locales/locales.h"

namespace nadro::i18n {
namespace {

// The framework's keys, in the order of the columns below.
constexpr const char* kKeys[] = {"undo",          "cut",           "copy",
                                 "paste",         "delete",        "selectAll",
                                 "clearTerminal", "clipboardRead", "clipboardReadAllow",
                                 "clipboardReadDeny", "clipboardReadEmpty"};
// Sizes the text array of each column, so the table follows when a key is added.
constexpr size_t kKeyCount = std::size(kKeys);

// One language's texts, matched to kKeys by position alone. Too many texts do not compile, but a
// row with too few does and ends in null pointers, so a new key needs a text at the same place in
// every row.
struct Column {
  const char* code;
  const char* texts[kKeyCount];
};

const Column kColumns[] = {
    {"en", {"Undo", "Cut", "Copy", "Paste", "Delete", "Select All", "Clear",
            "A program wants to read the clipboard", "Allow", "Deny", "The clipboard is empty."}},
    {"de", {"Widerrufen", "Ausschneiden", "Kopieren", "Einfügen", "Löschen", "Alles auswählen", "Leeren",
            "Ein Programm möchte die Zwischenablage lesen", "Erlauben", "Ablehnen",
            "Die Zwischenablage ist leer."}},
    {"es", {"Deshacer", "Cortar", "Copiar", "Pegar", "Eliminar", "Seleccionar todo", "Limpiar",
            "Un programa quiere leer el portapapeles", "Permitir", "Denegar", "El portapapeles está vacío."}},
    {"fr", {"Annuler", "Couper", "Copier", "Coller", "Supprimer", "Tout sélectionner", "Effacer",
            "Un programme veut lire le presse-papiers", "Autoriser", "Refuser", "Le presse-papiers est vide."}},
    {"nl", {"Ongedaan maken", "Knippen", "Kopiëren", "Plakken", "Verwijderen", "Alles selecteren", "Wissen",
            "Een programma wil het klembord lezen", "Toestaan", "Weigeren", "Het klembord is leeg."}},
    {"pl", {"Cofnij", "Wytnij", "Kopiuj", "Wklej", "Usuń", "Zaznacz wszystko", "Wyczyść",
            "Program chce odczytać schowek", "Zezwól", "Odmów", "Schowek jest pusty."}},
    {"sv", {"Ångra", "Klipp ut", "Kopiera", "Klistra in", "Radera", "Markera allt", "Rensa",
            "Ett program vill läsa urklippet", "Tillåt", "Neka", "Urklippet är tomt."}},
    {"uk", {"Скасувати", "Вирізати", "Копіювати", "Вставити", "Видалити", "Виділити все", "Очистити",
            "Програма хоче прочитати буфер обміну", "Дозволити", "Заборонити", "Буфер обміну порожній."}},
    {"ru", {"Отменить", "Вырезать", "Копировать", "Вставить", "Удалить", "Выделить всё", "Очистить",
            "Программа хочет прочитать буфер обмена", "Разрешить", "Запретить", "Буфер обмена пуст."}},
    {"ja", {"取り消す", "切り取り", "コピー", "貼り付け", "削除", "すべてを選択", "消去",
            "プログラムがクリップボードの読み取りを求めています", "許可", "拒否", "クリップボードは空です。"}},
    {"ko", {"실행 취소", "잘라내기", "복사", "붙여넣기", "삭제", "모두 선택", "지우기",
            "프로그램이 클립보드를 읽으려고 합니다", "허용", "거부", "클립보드가 비어 있습니다."}},
    {"zh-Hans", {"撤销", "剪切", "复制", "粘贴", "删除", "全选", "清除", "有程序想要读取剪贴板", "允许", "拒绝",
                 "剪贴板为空。"}},
    {"zh-Hant", {"還原", "剪下", "拷貝", "貼上", "刪除", "全選", "清除", "有程式想要讀取剪貼簿", "允許", "拒絕",
                 "剪貼簿是空的。"}},
};

// Stops at the first error; the program's own catalog is registered only after every step before
// it has succeeded.
base::Error registerOnce() {
  // The framework's own translations for the languages it offers, so its
  // menus and prompts are not English there and it does not warn at start.
  if (base::Error e = ruvo::locales::Include()) return e;
  std::map<std::string, std::string> files;
  for (const Column& c : kColumns) {
    base::json::Value obj = base::json::Value::MakeObject();
    // For German, i = 3 joins "ruvo." and "paste" and sets "ruvo.paste" to "Einfügen"; the
    // finished object is stored as "de.json".
    for (size_t i = 0; i < kKeyCount; ++i)
      obj.Set(std::string("ruvo.") + kKeys[i], base::json::Value::String(c.texts[i]));
    auto text = base::json::Marshal(obj);
    if (!text.ok()) return text.error();
    // The language code becomes the file name, so two rows with the same code would leave only the
    // later one.
    files[std::string(c.code) + ".json"] = *text;
  }
  auto catalog = ruvo::i18n::newCatalog(std::make_shared<const ruvo::i18n::MapFS>(std::move(files)), "en");
  if (!catalog.ok()) return catalog.error();
  ruvo::i18n::Register(*catalog);
  return {};
}

}  // namespace

base::Error RegisterFrameworkCatalog() {
  // The static local makes concurrent first callers wait for a single run. A failure is kept as
  // well: later calls return the same error and do not try again.
  static const base::Error err = registerOnce();
  return err;
}

}  // namespace nadro::i18n
