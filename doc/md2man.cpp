// SPDX-License-Identifier: MIT
// md2man: turns a Markdown page of this repository (doc/crlink-emu.md) into a
// man page, so that the page installed as crlink-emu(7) is that text itself.
// It knows the Markdown this repository writes: headings, paragraphs, "- "
// lists (continued by indented lines), pipe tables, fenced code blocks and
// the inline forms `code`, **bold** and *italic*; HTML comments are left
// out.  The first "# " heading is the document's title and is replaced by
// the man page's NAME section.
//
// Usage: md2man INPUT OUTPUT NAME SECTION VERSION SUMMARY
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Escapes text for roff: backslashes, and a leading dot or apostrophe that
// roff would take for a request.  In literal text (code) a hyphen is a minus
// sign, so that a command copied from the page works.
std::string escape(const std::string& text, bool literal) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && literal) {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

std::string guard_line_start(const std::string& line) {
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
        return "\\&" + line;
    }
    return line;
}

// Inline forms: `code` in bold, **bold**, *italic*.  An unmatched marker is
// kept as it is.
std::string inline_text(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '`') {
            const size_t end = text.find('`', i + 1);
            if (end != std::string::npos) {
                out += "\\fB" + escape(text.substr(i + 1, end - i - 1), true) + "\\fR";
                i = end + 1;
                continue;
            }
        } else if (c == '*' && text.compare(i, 2, "**") == 0) {
            const size_t end = text.find("**", i + 2);
            if (end != std::string::npos) {
                out += "\\fB" + escape(text.substr(i + 2, end - i - 2), false) + "\\fR";
                i = end + 2;
                continue;
            }
        } else if (c == '*') {
            const size_t end = text.find('*', i + 1);
            if (end != std::string::npos && end > i + 1 && text[i + 1] != ' ') {
                out += "\\fI" + escape(text.substr(i + 1, end - i - 1), false) + "\\fR";
                i = end + 1;
                continue;
            }
        }
        out += escape(std::string(1, c), false);
        ++i;
    }
    return out;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return "";
    }
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The cells of a table row "| a | b |".  A "|" inside `code` is part of the cell.
std::vector<std::string> table_cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    bool in_code = false;
    for (size_t i = 1; i < row.size(); ++i) {
        const char c = row[i];
        if (c == '`') {
            in_code = !in_code;
        }
        if (c == '|' && !in_code) {
            cells.push_back(trim(cell));
            cell.clear();
        } else {
            cell += c;
        }
    }
    if (!trim(cell).empty()) {
        cells.push_back(trim(cell));
    }
    return cells;
}

bool is_separator_row(const std::string& row) {
    return row.find_first_not_of("|-: ") == std::string::npos;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// A heading's text without inline markers (man headings are plain).
std::string plain_heading(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '`' && c != '*') {
            out += c;
        }
    }
    return escape(out, false);
}

// Widest cell of each column, in characters of the Markdown source.
std::vector<size_t> column_widths(const std::vector<std::vector<std::string>>& rows,
                                  size_t columns) {
    std::vector<size_t> widths(columns, 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < columns && i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    return widths;
}

class Converter {
  public:
    explicit Converter(std::ostream& out) : out_(out) {}

    void line(const std::string& raw) {
        if (in_code_) {
            code_line(raw);
            return;
        }
        // An HTML comment (<!-- ... -->, on lines of its own) is a note for
        // the source's readers, not part of the page.
        if (in_comment_ || raw.rfind("<!--", 0) == 0) {
            in_comment_ = raw.find("-->") == std::string::npos;
            return;
        }
        if (raw.rfind("```", 0) == 0) {
            end_block();
            out_ << ".PP\n.RS 4\n.nf\n";
            in_code_ = true;
            return;
        }
        if (raw.rfind('|', 0) == 0) {
            if (table_.empty()) {
                end_block();
            }
            if (!is_separator_row(raw)) {
                table_.push_back(table_cells(raw));
            }
            return;
        }
        // A blank line ends a block; so does the title, which NAME replaces.
        if (trim(raw).empty() || raw.rfind("# ", 0) == 0) {
            end_block();
        } else if (raw.rfind("### ", 0) == 0) {
            end_block();
            out_ << ".SS " << plain_heading(raw.substr(4)) << "\n";
            after_heading_ = true;
        } else if (raw.rfind("## ", 0) == 0) {
            end_block();
            out_ << ".SH " << upper(plain_heading(raw.substr(3))) << "\n";
            after_heading_ = true;
        } else if (raw.rfind("- ", 0) == 0) {
            end_text();
            text_ = raw.substr(2);
            text_is_item_ = true;
        } else if (!text_.empty() && (!text_is_item_ || raw.rfind("  ", 0) == 0)) {
            text_ += " " + trim(raw); // a paragraph or list item goes on
        } else {
            end_text();
            text_ = trim(raw);
            text_is_item_ = false;
        }
    }

    void finish() {
        end_block();
        if (in_code_) {
            out_ << ".fi\n.RE\n";
        }
    }

  private:
    // A paragraph or list item, converted whole so that inline forms may
    // span source lines.
    void end_text() {
        if (text_.empty()) {
            return;
        }
        if (text_is_item_) {
            out_ << ".IP \\(bu 2\n";
        } else if (!after_heading_) {
            out_ << ".PP\n";
        }
        out_ << guard_line_start(inline_text(text_)) << "\n";
        after_heading_ = false;
        text_.clear();
    }

    void end_block() {
        end_text();
        if (!table_.empty()) {
            end_table();
        }
    }

    void code_line(const std::string& raw) {
        if (raw.rfind("```", 0) == 0) {
            out_ << ".fi\n.RE\n";
            in_code_ = false;
            after_heading_ = false;
            return;
        }
        out_ << guard_line_start(escape(raw, true)) << "\n";
    }

    // The first of a few rare characters that `text` does not hold.
    static char tab_character(const std::string& text) {
        for (const char c : std::string_view("@^~#%")) {
            if (text.find(c) == std::string::npos) {
                return c;
            }
        }
        return '\a';
    }

    // Tables go to tbl: a bold header row; the narrow columns keep their
    // natural width as long as they leave room for the others, which share
    // the rest of the line and wrap (tbl's "x", cells as text blocks).
    void end_table() {
        const size_t columns = table_.front().size();
        const std::vector<size_t> widths = column_widths(table_, columns);
        std::vector<size_t> by_width(columns);
        for (size_t i = 0; i < columns; ++i) {
            by_width[i] = i;
        }
        std::stable_sort(by_width.begin(), by_width.end(),
                         [&](size_t a, size_t b) { return widths[a] < widths[b]; });
        std::vector<bool> wraps(columns, true);
        // Each wrapping column wants some 24 characters of the 74 or so.
        size_t natural = 0;
        size_t undecided = columns;
        for (const size_t i : by_width) {
            --undecided;
            if (natural + widths[i] + 3 + 24 * undecided > 74) {
                break;
            }
            natural += widths[i] + 3;
            wraps[i] = false;
        }
        std::string format;
        for (size_t i = 0; i < columns; ++i) {
            format += std::string(i ? " " : "") + (wraps[i] ? "lx" : "l");
        }
        // tbl splits a row at its tab character: one that no cell holds.
        std::vector<std::vector<std::string>> cells;
        std::string all_text;
        for (const auto& row : table_) {
            cells.emplace_back();
            for (size_t i = 0; i < columns; ++i) {
                cells.back().push_back(i < row.size() ? inline_text(row[i]) : "");
                all_text += cells.back().back();
            }
        }
        const char tab = tab_character(all_text);
        out_ << ".PP\n.TS\nallbox tab(" << tab << ");\n";
        for (size_t i = 0; i < columns; ++i) {
            out_ << (i ? " " : "") << "lB";
        }
        out_ << "\n" << format << ".\n";
        for (const auto& row : cells) {
            for (size_t i = 0; i < columns; ++i) {
                const std::string& cell = row[i];
                if (i > 0) {
                    out_ << tab;
                }
                if (wraps[i]) {
                    out_ << "T{\n" << guard_line_start(cell) << "\nT}";
                } else {
                    out_ << cell;
                }
            }
            out_ << "\n";
        }
        out_ << ".TE\n.sp\n";
        table_.clear();
        after_heading_ = false;
    }

    std::ostream& out_;
    bool in_code_ = false;
    bool in_comment_ = false;
    bool after_heading_ = true; // the page starts under DESCRIPTION
    std::string text_;
    bool text_is_item_ = false;
    std::vector<std::vector<std::string>> table_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: md2man INPUT OUTPUT NAME SECTION VERSION SUMMARY\n";
        return 2;
    }
    const std::string name = argv[3];
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "md2man: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream page;
    // The first line tells man to run the page through tbl.
    page << "'\\\" t\n"
         << ".TH " << upper(name) << " " << argv[4] << " \"2026\" \"crlink tools " << argv[5]
         << "\" \"crlink tools\"\n"
         // Ragged right and no hyphenation: the text is full of identifiers.
         << ".ad l\n.nh\n"
         << ".SH NAME\n"
         << escape(name, true) << " \\- " << escape(argv[6], false) << "\n"
         << ".SH DESCRIPTION\n";
    Converter converter(page);
    std::string raw;
    while (std::getline(in, raw)) {
        converter.line(raw);
    }
    converter.finish();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::cerr << "md2man: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
