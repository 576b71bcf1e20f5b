// A small model of an ANSI/VT100 terminal screen for tests of what the command line draws: it
// applies the bytes a session printed and shows the resulting rows and cursor, so a test can say
// what the user sees instead of how it was drawn.
//
// Modelled: printable bytes (overwriting, or shifting the row right in insert mode, ESC [ 4 h /
// ESC [ 4 l), CR, LF, BEL (ignored), cursor moves (ESC [ n A/B/C/D, ESC [ n G, ESC [ r ; c H),
// erasing (ESC [ 0 K to the end of the row, ESC [ 0 J to the end of the screen, ESC [ 2 J the
// screen, ESC [ 3 J the scrollback) and colours (ESC [ ... m, ignored). A row grows as text is
// written; the screen has no height limit and never scrolls.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk_test {

class Vt100Screen {
  public:
    void feed(std::string_view bytes) {
        for (char c : bytes) feed_byte(c);
    }

    // The row's text with trailing blanks removed.
    std::string row(size_t index) const {
        if (index >= rows_.size()) return {};
        std::string text = rows_[index];
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    size_t cursor_row() const { return row_; }
    size_t cursor_column() const { return column_ + 1; }  // 1-based, as ESC [ n G counts
    size_t row_count() const { return rows_.size(); }

  private:
    std::string& current() {
        if (rows_.size() <= row_) rows_.resize(row_ + 1);
        return rows_[row_];
    }

    void put(char c) {
        std::string& text = current();
        if (text.size() < column_) text.resize(column_, ' ');
        if (insert_) {
            text.insert(column_, 1, c);
        } else if (column_ < text.size()) {
            text[column_] = c;
        } else {
            text.push_back(c);
        }
        ++column_;
    }

    size_t arg(size_t index, size_t fallback) const {
        if (index >= args_.size() || args_[index] < 0) return fallback;
        return static_cast<size_t>(args_[index]);
    }

    void control(char final) {
        switch (final) {
            case 'A':
                row_ -= arg(0, 1) > row_ ? row_ : arg(0, 1);
                break;
            case 'B':
                row_ += arg(0, 1);
                break;
            case 'C':
                column_ += arg(0, 1);
                break;
            case 'D':
                column_ -= arg(0, 1) > column_ ? column_ : arg(0, 1);
                break;
            case 'G':
                column_ = arg(0, 1) - 1;
                break;
            case 'H':
                row_ = arg(0, 1) - 1;
                column_ = arg(1, 1) - 1;
                break;
            case 'K': {
                std::string& text = current();
                if (text.size() > column_) text.resize(column_);
                break;
            }
            case 'J':
                if (arg(0, 0) == 0) {
                    std::string& text = current();
                    if (text.size() > column_) text.resize(column_);
                    if (rows_.size() > row_ + 1) rows_.resize(row_ + 1);
                } else if (arg(0, 0) == 2) {
                    rows_.clear();
                }
                break;
            case 'h':
            case 'l':
                if (arg(0, 0) == 4) insert_ = final == 'h';
                break;
            default:
                break;  // colours and anything else leave the screen as it is
        }
    }

    void feed_byte(char c) {
        if (state_ == State::Escape) {
            state_ = c == '[' ? State::Csi : State::Text;
            args_.assign(1, -1);
            return;
        }
        if (state_ == State::Csi) {
            if (c >= '0' && c <= '9') {
                args_.back() = (args_.back() < 0 ? 0 : args_.back() * 10) + (c - '0');
            } else if (c == ';') {
                args_.push_back(-1);
            } else {
                state_ = State::Text;
                control(c);
            }
            return;
        }
        switch (c) {
            case '\033':
                state_ = State::Escape;
                break;
            case '\r':
                column_ = 0;
                break;
            case '\n':
                ++row_;
                break;
            case '\a':
                break;
            default:
                if (static_cast<unsigned char>(c) >= 32) put(c);
                break;
        }
    }

    enum class State { Text, Escape, Csi };
    State state_ = State::Text;
    std::vector<long> args_;
    std::vector<std::string> rows_;
    size_t row_ = 0;
    size_t column_ = 0;
    bool insert_ = false;
};

}  // namespace vesk_test
