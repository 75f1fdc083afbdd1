// The checks every clipboard backend must pass on a real desktop, driven through the programs a
// person's desktop copies and pastes with (xclip on X11, wl-clipboard on Wayland): a text copied
// by another program arrives; the primary selection never does; a text set is what programs
// paste, as UTF-8 text, and does not come back as a copy; 1 MiB arrives whole and a byte more is
// told as too large.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/clipboard/desktop.h"
#include "core/src/clipboard/messages.h"

namespace qv::test {

// What a backend handed over, in order.
class Copies {
  public:
    clipboard::Desktop::Copied sink() {
        return [this](clipboard::Copy c) {
            std::lock_guard lock(mutex_);
            got_.push_back(std::move(c));
            arrived_.notify_all();
        };
    }
    std::optional<clipboard::Copy> next(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, wait, [&] { return !got_.empty(); })) return std::nullopt;
        auto c = std::move(got_.front());
        got_.pop_front();
        return c;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<clipboard::Copy> got_;
};

// How the desktop's own programs copy (of a file's bytes, to the regular selection or the
// primary one) and paste (the regular selection's text, or the primary's).
struct Tools {
    std::function<bool(const std::string& file, bool primary)> copy;
    std::function<std::optional<std::string>(bool primary)> paste;
    // The targets a text set by the backend is offered as.
    std::function<std::string()> targets;
};

inline std::string write_file(const std::string& dir, const std::string& name,
                              const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

inline void check_desktop(
    const std::function<Result<std::unique_ptr<clipboard::Desktop>>(clipboard::Desktop::Copied)>&
        open,
    const Tools& tools, const std::string& dir) {
    // Kept beyond the Desktop: its thread may still be finishing a copy.
    static Copies* copies = new Copies;
    auto desktop = open(copies->sink());
    ASSERT_TRUE(desktop) << desktop.error().message();
    constexpr auto kWait = std::chrono::milliseconds(5000);

    const std::string text = "Perché · l’elenco dei driver\nriga 2 €";
    ASSERT_TRUE(tools.copy(write_file(dir, "text", text), false));
    auto got = copies->next(kWait);
    ASSERT_TRUE(got) << "a copied text arrives";
    EXPECT_EQ(got->text, text);
    EXPECT_FALSE(got->too_large);

    // The primary selection: nothing arrives. The next copy to the regular one is the next
    // thing handed over.
    ASSERT_TRUE(tools.copy(write_file(dir, "primary", "solo selezionato"), true));
    ASSERT_TRUE(tools.copy(write_file(dir, "after", "dopo il primario"), false));
    got = copies->next(kWait);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "dopo il primario");

    // A text set here is what programs paste, as UTF-8 text; the primary selection keeps its
    // own, and the backend does not report its own text as a copy.
    const std::string from_other = "dall’altro computer · ok";
    (*desktop)->set(from_other);
    std::optional<std::string> pasted;
    for (int i = 0; i < 50 && pasted != from_other; ++i) {
        usleep(100000);
        pasted = tools.paste(false);
    }
    EXPECT_EQ(pasted, from_other);
    EXPECT_EQ(tools.paste(true), "solo selezionato");
    EXPECT_NE(tools.targets().find("UTF8_STRING"), std::string::npos) << tools.targets();
    EXPECT_NE(tools.targets().find("text/plain;charset=utf-8"), std::string::npos);

    // 1 MiB arrives whole; a byte more is too large. The first report after the set above is one
    // of these: the backend's own text never came back.
    std::string big(clipboard::kMaxText, 'a');
    for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('b' + i % 23);
    ASSERT_TRUE(tools.copy(write_file(dir, "big", big), false));
    got = copies->next(kWait);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->too_large);
    EXPECT_EQ(got->text.size(), big.size());
    EXPECT_TRUE(got->text == big);
    ASSERT_TRUE(tools.copy(write_file(dir, "over", big + "x"), false));
    got = copies->next(kWait);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->too_large);
    EXPECT_TRUE(got->text.empty());

    // 1 MiB set here is pasted whole.
    (*desktop)->set(big);
    for (int i = 0; i < 50 && pasted != big; ++i) {
        usleep(100000);
        pasted = tools.paste(false);
    }
    EXPECT_TRUE(pasted == big) << (pasted ? pasted->size() : 0);
    EXPECT_FALSE(copies->next(std::chrono::milliseconds(300))) << "its own text came back";
}

}  // namespace qv::test
