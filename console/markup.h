// The colour markup printer: formats like printf, then writes the text
// through the console, switching the attribute at every "~" markup.
#pragma once

#include <cstddef>
#include <string>

// Formats `format` with the arguments and prints the result with `attribute`
// as the call attribute. Markup: "~~" a tilde; "~[0x..]" / "~[0X..]" a
// hexadecimal attribute; "~[nn]" a decimal one; "~" alone the call
// attribute. Returns the formatted length, markup included. The attribute
// is left as the text last set it.
int print_marked(int attribute, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints an already formatted text with markup.
void print_marked_text(int attribute, const char* text, size_t length);

// `text` (a file name, or what a file said) as it may be shown: every
// control character (0x00-0x1F, 0x7F, and C1 0x80-0x9F, raw or in UTF-8)
// as "?", so that no name can drive the terminal.
std::string shown_text(const std::string& text);

// shown_text with every "~" doubled, so that a file name is shown as it is.
std::string markup_literal(const std::string& text);

// A name as a shell reads it back: as it is when it holds only safe
// characters, in single quotes when it holds other printable ones, and as
// $'...' with escapes when it holds control characters.
std::string shell_quoted(const std::string& name);
