/*
 * Holds the installer's numbered texts and routes its message boxes. The catalogue is written in
 * UTF-8 and converted to code page 932 the first time any text is asked for. LoadText, SharedText
 * and FormatText all read that table and cut their results without splitting a double-byte
 * character. Boxes go through an atomic pointer to the boxes the program installed, or to a
 * function-local HeadlessBoxes when none is installed. HeadlessBoxes records each box and answers
 * from its script under a mutex.
 */
#include "installer/core/Messages.h"

#include "platform/Cp932.h"

#include <atomic>
#include <map>

namespace Installer {

namespace {

// Runs of ideographic spaces (U+3000) appended to texts as padding.
#define SP2 "\u3000\u3000"
#define SP3 "\u3000\u3000\u3000"
#define SP4 "\u3000\u3000\u3000\u3000"
#define SP5 "\u3000\u3000\u3000\u3000\u3000"
#define SP7 "\u3000\u3000\u3000\u3000\u3000\u3000\u3000"

// The catalogue as written in the sources (UTF-8); converted to code page 932 once.
const std::pair<int, const char*> Catalogue[] = {
    {2103, "プログラム起動時のデータ展開２に失敗しました。"},
    {2105, "プログラム起動時のデータ更新２に失敗しました。"},
    {2109, "インストール作業を行うのに充分なディスクの空きがありません。\r\nディスクの空き容量を増やして下さい。" SP5},
    {2121, "拡張呼び出しで、インストールの中止が選択されました。" SP3 "\r\nインストール処理をキャンセルします。"},
    {2122, "インストールモジュールより、インストール済みモジュールの方が新しいモジュールです。" SP3
           "\r\nインストールを行なう事は出来ません。"},
    {2201, "インストール対象外の OS です。\r\nインストールを行うことは出来ません。" SP5},
    {2202, "本ソフトウェアのインストールには管理者権限が必要です。\r\n管理者権限が付与されたユーザーアカウントでのインストールを行って下さい。" SP5},
    {2211, "データファイルの整合性が確認出来ません。\r\nインストールを行うことは出来ません。" SP5},
    {2213, "アンインストールの構成情報が確認出来ません。\r\nアンインストールを行うことは出来ません。" SP5},
    {2214, "インストールの構成情報が確認出来ません。\r\nインストールを行うことは出来ません。" SP5},
    {2215, "インストール予定のプログラムは以前にインストールが行われています。\r\n\r\n \nアンインストールを実行しますので、アンインストール完了後に再度本プログラムを実行して下さい。" SP3},
    {2216, "拡張呼び出しで、アンインストールの中止が選択されました。" SP3 "\r\nアンインストール処理をキャンセルします。"},
    {2217, "アンインストール情報の整合性に不一致が見つかりました。" SP2 "\r\nアンインストールを行うことは出来ません。"},
    {2301, "インストール支援プログラムの呼び出しに失敗しました。" SP5
           "\r\n発生箇所：インストーラの起動時           \r\n発生内容：( %d : %d )"},
    {2304, "インストール支援プログラムの呼び出しに失敗しました。" SP5
           "\r\n発生箇所：インストールファイルの展開後   \r\n発生内容：( %d : %d )"},
    {2306, "インストール支援プログラムの呼び出しに失敗しました。" SP5 "\r\n発生箇所：インストールファイルのコピー後 \r\n"},
    {2311, "アンインストール支援プログラムの呼び出しに失敗しました。" SP5
           "\r\n発生箇所：アンインストール開始直後\r\n発生内容：( %d : %d )"},
    {2321, "フォルダ名に使用出来ない文字が含まれています。\r\nフォルダ名として使用出来る文字コードのみを入力して下さい。" SP5},
    {2322, "指定されたフォルダは存在しません。\r\n新規にフォルダの作成を行いますか？" SP5},
    {2324, "インストールフォルダの新規作成に失敗しました。\r\nインストール処理を中止します ( %d )。" SP7},
    {2325, "インストール先に指定したドライブの空きが不足しています。\r\n十分なディスクの空きがあるドライブを指定して下さい。" SP5},
    {2326, "インストール先に指定したドライブの指定内容に誤りがあります。\r\nルートドライブ名から正しい内容で入力を行って下さい。" SP5},
    {2331, "インストールを中止しますか？" SP4},
    {2332, "<%s> のインストールは異常により、中断しました。"},
    {2333, "<%s> のインストールは中止しました。"},
    {2334, "インストールの実行段階で異常が発生しました。\r\nインストール処理を中止します ( %d )。" SP7},
    {2336, "アンインストールを中止しますか？" SP4},
    {2337, "アンインストールの実行段階で異常が発生しました。\r\nアンインストール処理を中止します ( %d )。" SP7},
    {2341, "インストールデータを展開中です。"},
    {2343, "インストールデータをコピー中です。"},
    {2344, "インストールデータをレジストリに登録中です。"},
    {2345, "プログラムのショートカット情報を登録中です。"},
    {2350, "インストールを完了させるためには、OSの再起動が必要です。" SP5 "\r\nOSの再起動を行いますか？"},
    {2397, "インストールデータをテンポラリフォルダに展開しています。そのままでお待ち下さい。"},
    {2398, "コピー先のフォルダ構成の確認、及び構築中です。そのままでお待ち下さい。"},
    {2399, "処理が完了するまで、暫くお待ち下さい。"},
    {2401, "アンインストール処理を実行中です。"},
    {2402, "インストールファイルの削除処理を実行中です。そのままでお待ち下さい。"},
    {2403, "ショートカット情報を削除中です。そのままでお待ち下さい。"},
    {2404, "インストールファイルを削除中です。そのままでお待ち下さい。"},
    {2405, "インストールフォルダを削除中です。そのままでお待ち下さい。"},
    {2406, "インストールレジスリを削除中です。そのままでお待ち下さい。"},
    {2410, "アンインストールを完了させるためには、OSの再起動が必要です。" SP5 "\r\nOSの再起動を行いますか？"},
    {2501, "インストールデータの展開に失敗しました。" SP5},
    {2502, "インストールデータの正しさが認識出来ませんでした。" SP3 "\r\nデータが壊れている可能性があります。"},
    {2504, "インストールモジュールの展開に失敗しました。\r\nデータが壊れている可能性があります。" SP5},
    {2505, "拡張呼び出しモジュールの展開に失敗しました。\r\nデータが壊れている可能性があります。２" SP4},
    {2506, "拡張呼び出しモジュールの展開に失敗しました。\r\nデータが壊れている可能性があります。３" SP4},
    {2507, "インストール先フォルダ情報の確認で異常が発生しました。" SP5},
    {2508, "インストール元データの展開完了の確認で異常が発生しました。" SP5},
    {2509, "インストール元データのデータ収集で異常が発生しました。" SP5},
    {2510, "インストール先データのデータ収集で異常が発生しました。" SP5},
    {2511, "インストール作業で異常が発生しました。インストールは中止しました。" SP5},
    {2512, "拡張呼び出しで、インストールの中止が選択されました。" SP3 "\r\nインストール処理をキャンセルします。"},
    {2513, "書き込めないフォルダ：[ %s ]\r\n理由：%s"},
    {2514, "アンインストール作業で異常が発生しました。削除できなかったものがあります。" SP3
           "\r\n原因を取り除いてから、もう一度アンインストールを実行して下さい。"},
    {2515, "インストール前の状態に戻せませんでした。\r\n戻せなかったフォルダ：[ %s ]\r\n理由：%s"},
    {2516, "元に戻すためのコピーを残したフォルダ：[ %s ]"},
    {2599, "リカバリー処理を実行中です。暫くお待ち下さい。"},
};

const std::map<int, std::string>& MessageTable()
{
    // Built once on first use, with thread-safe static initialisation. A catalogue text with no
    // code page 932 form makes that first call throw, and a repeated number would keep only its
    // first text.
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> t;
        for (const auto& [n, text] : Catalogue)
            t.emplace(n, Platform::Cp932::FromUtf8OrThrow(text));
        return t;
    }();
    return table;
}

HeadlessBoxes& DefaultBoxes()
{
    static HeadlessBoxes boxes;
    return boxes;
}

std::atomic<MessageBoxes*> g_boxes{nullptr};

} // namespace

namespace Caption {
// Caption texts given directly as code page 932 bytes and used without conversion.
const char* const Warning = "\x8c\x78\x8d\x90\x83\x81\x83\x62\x83\x5a\x81\x5b\x83\x57";
const char* const Error = "\x88\xd9\x8f\xed\x83\x81\x83\x62\x83\x5a\x81\x5b\x83\x57";
const char* const Confirmation = "\x8a\x6d\x94\x46\x83\x81\x83\x62\x83\x5a\x81\x5b\x83\x57";
const char* const SetupWizard = "Setup Wizard";
const char* const UnInstallWizard = "UnInstall Wizard";
} // namespace Caption

std::string LoadText(int number, std::size_t capacity)
{
    // A capacity of 0 or 1 gives an empty text, since the capacity counts one byte for a
    // terminator.
    if (capacity == 0)
        return {};
    const auto& t = MessageTable();
    const auto it = t.find(number);
    const std::string& text = it == t.end() ? std::string("???") : it->second;
    return text.substr(0, Platform::Cp932::SafeCut(text, capacity - 1));
}

const std::string& SharedText(int number)
{
    // The returned reference stays valid, but every call overwrites the text it refers to.
    static std::string shared;
    shared = LoadText(number, 1024);
    return shared;
}

std::string FormatText(int number, const std::vector<FormatValue>& values)
{
    const std::string pattern = LoadText(number, 1024);
    std::string out;
    std::size_t next = 0;
    // Walks whole characters, so a '%' byte starts a specifier only at the start of a character,
    // never as the second byte of a double-byte one.
    for (std::size_t i = 0; i < pattern.size();) {
        const std::size_t len = Platform::Cp932::CharLength(pattern, i);
        // A '%' as the last byte is copied as it is.
        if (len == 1 && pattern[i] == '%' && i + 1 < pattern.size()) {
            const char f = pattern[i + 1];
            if (f == 'd' || f == 's') {
                if (next < values.size()) {
                    const auto& v = values[next];
                    // %d prints a number value, or 0 for a text; %s prints a text or the decimal
                    // number. With no value left, %d gives 0 and %s nothing, and the value index
                    // still advances. For text 2324 and the single value 5, the line ends in ( 5 )
                    // followed by the padding.
                    out += f == 'd' ? std::to_string(v.isNumber ? v.number : 0) : (v.isNumber ? std::to_string(v.number) : v.text);
                } else if (f == 'd') {
                    out += '0';
                }
                ++next;
                i += 2;
                continue;
            }
            if (f == '%') {
                out += '%';
                i += 2;
                continue;
            }
        }
        out.append(pattern, i, len);
        i += len;
    }
    // The finished text is cut again to 1023 bytes on a character boundary, since filled values
    // can lengthen it.
    return out.substr(0, Platform::Cp932::SafeCut(out, 1023));
}

int HeadlessBoxes::Show(WindowHandle, WindowHandle, int, int, const std::string& caption, const std::string& text,
                        unsigned style)
{
    std::lock_guard lock(mutex_);
    // Every box is recorded before it is answered, scripted or not.
    shown_.push_back({caption, text, style});
    if (!script_.empty()) {
        // Scripted answers are used front first, one per box.
        const int a = script_.front();
        script_.erase(script_.begin());
        return a;
    }
    // Only the low four bits pick the buttons, so YesNo combined with Question (0x24) still counts
    // as a question. Any fallback other than No answers Yes.
    if ((style & 0xF) == BoxStyle::YesNo)
        return fallback == BoxAnswer::No ? BoxAnswer::No : BoxAnswer::Yes;
    return BoxAnswer::Ok;
}

void HeadlessBoxes::Script(std::vector<int> answers)
{
    std::lock_guard lock(mutex_);
    script_ = std::move(answers);
}

std::vector<HeadlessBoxes::Shown> HeadlessBoxes::Boxes() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

MessageBoxes& Boxes()
{
    // The acquire load pairs with the release store in InstallBoxes, so boxes built before being
    // installed are seen whole by other threads.
    if (MessageBoxes* b = g_boxes.load(std::memory_order_acquire))
        return *b;
    return DefaultBoxes();
}

void InstallBoxes(MessageBoxes* boxes)
{
    g_boxes.store(boxes, std::memory_order_release);
}

int CenteredMessageBox(WindowHandle owner, WindowHandle centre, int x, int y, const std::string& caption,
                       const std::string& text, unsigned style)
{
    return Boxes().Show(owner, centre, x, y, caption, text, style);
}

int ShowMessageById(WindowHandle owner, int number, const std::string& caption, unsigned style)
{
    // Centred on its owner with zero offsets; the text comes from SharedText, hence UI thread
    // only.
    return Boxes().Show(owner, owner, 0, 0, caption, SharedText(number), style);
}

} // namespace Installer
