// The style grammar through its parser: lexical rules and values, selectors,
// rules and statements, error messages and where parsing resumes. Each case
// gives a sheet, the rules it yields (line, selectors, declarations as
// name=value/unit) and the messages filed (line: text).

#include "StyleTestSupport.h"

#include <gtest/gtest.h>

namespace QZ::VWK::StyleTest {
namespace {

// One row is a whole sheet together with everything it must yield. In the rule text a value starts
// with a letter for its type: i for an integer, f for a float, u for a colour as eight hex digits
// with alpha first; words and URLs stand in apostrophes. The number after the slash is the unit:
// the rows show 0 for none, 1 for px, 2 for percent, 3 for booleans, 4 for URLs, 5 for words and 6
// for colours.
struct GrammarCase {
  // Shown in place of the raw struct when a row fails, so it should name the point of the row. It
  // takes no part in the comparison.
  const char* what;
  // A std::string and not a const char*, because the rows with long fractions are put together
  // with +. A pointer into such a temporary would dangle as soon as the table is built. Line ends
  // are written as escapes, since several rows depend on whether a line ends in LF, CR or CR LF.
  std::string text;
  // One line per rule, in sheet order. A rule that starts before the first line break is listed as
  // L0, not L1; after a break the real line number appears, so the second line is L2. Two rules on
  // the first line both read L0. The text is a normal form rather than a copy of the sheet: "10
  // px" becomes i10/1, and ":over:!enabled" is listed as ":!enabled:over".
  std::string rules;
  // One "line: text" entry per message, empty for a sheet without complaints. Unlike the rules,
  // messages count the first line as 1, so a row may pair L0 with "1:" for the same line. The
  // number is the line where the parser noticed the problem, which can lie after the line with the
  // mistake: a @define without its semicolon is reported on the next line.
  std::string errors;
};

// GoogleTest finds this function through argument-dependent lookup, so it must stay in the
// namespace of GrammarCase. Without it a failing row would be printed as a dump of the bytes of
// the struct.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.what; }

// The fixture is empty because each row is parsed by a call of its own; no constants, rules or
// messages pass from one row to another. The three tables below are all instantiated on this class
// and differ only in their prefix, so a new case needs a row and no new test body.
class GrammarTable : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(GrammarTable, YieldsRulesAndMessages) {
  const GrammarCase& c = GetParam();
  // The parse runs once, and all three expectations look at the same result.
  const Parsed p = parse(c.text);
  // This flag is independent of the messages. It is expected to be true even for rows whose sheet
  // yields no rule at all, such as a block that lacks its last brace, because a syntax error is
  // filed and skipped instead of ending the parse.
  EXPECT_TRUE(p.ok) << "the recovery carries every text to its end";
  // The comparison is exact, so a surplus rule fails as surely as a lost one. Two outcomes are
  // worth knowing when reading the rows. A declaration that breaks inside its value is dropped
  // alone: "d: 1; c: rgb(-1, 0, 0)" keeps d. A value followed by something other than a semicolon
  // or brace costs the whole rule: "v: 1 w: 2" loses v as well. That is why many value rows begin
  // with "d: 1;", which shows what survives.
  EXPECT_EQ(p.rules, c.rules);
  // A message does not imply a lost declaration. rgba with three components files one and still
  // records the colour 00000000, and an undefined constant files one and records the integer 0
  // without a unit. An EXPECT here, as above, lets a failing row show both its rules and its
  // messages.
  EXPECT_EQ(p.errors, c.errors);
}

// Numbers, booleans, colours, strings, URLs, identifiers, line counting.
const GrammarCase kLexical[] = {
    {"px int before ;", "A { w: 10px; }", "L0 A { w=i10/1; }", ""},
    {"unit after spaces, then }", "A { w: 10 px }", "L0 A { w=i10/1; }", ""},
    {"percent", "A { w: 50%; }", "L0 A { w=i50/2; }", ""},
    {"no unit", "A { w: 10; }", "L0 A { w=i10/0; }", ""},
    {"signs", "A { a: -5; b: +7 }", "L0 A { a=i-5/0; b=i7/0; }", ""},
    {"fraction is float", "A { w: 10.0px; }", "L0 A { w=f10/1; }", ""},
    {"exponent is float", "A { w: 1e1px; }", "L0 A { w=f10/1; }", ""},
    {"leading point", "A { w: .5; }", "L0 A { w=f0.5/0; }", ""},
    {"trailing point", "A { w: 1.; }", "L0 A { w=f1/0; }", ""},
    {"nan", "A { w: nan; }", "L0 A { w=fnan/0; }", ""},
    {"infinity word", "A { w: Infinity; }", "L0 A { w=finf/0; }", ""},
    {"integer out of range is a float", "A { w: 3000000000; }", "L0 A { w=f3e+09/0; }", ""},
    // A fraction longer than a float's exponent range: 0, not an unset value.
    {"fraction of a hundred zeros", "A { w: 0." + std::string(100, '0') + "; }", "L0 A { w=f0/0; }", ""},
    {"long fraction below the smallest float", "A { w: 0." + std::string(80, '0') + "1 }", "L0 A { w=f0/0; }", ""},
    {"long fraction with an exponent", "A { w: 0." + std::string(80, '0') + "1e80 }", "L0 A { w=f0.1/0; }", ""},
    {"long fraction, e without digits", "A { w: 0." + std::string(80, '0') + "e }", "", "1: Expecting } or ;"},
    // Beyond a float's range, one rule for every magnitude: the infinity of
    // the number's sign above it, zero below it; the declaration stays.
    {"long fraction, exponent beyond an int", "A { w: 0." + std::string(80, '0') + "1e018446744073709551615 }",
     "L0 A { w=finf/0; }", ""},
    {"exponent beyond an int", "A { w: 2e99999999999; }", "L0 A { w=finf/0; }", ""},
    {"exponent beyond a long", "A { w: 1e99999999999999999999px; }", "L0 A { w=finf/1; }", ""},
    {"negative exponent beyond an int", "A { w: 1e-99999999999; }", "L0 A { w=f0/0; }", ""},
    {"long fraction, exponent at the int's end", "A { w: 0." + std::string(80, '0') + "1e-2147483648 }",
     "L0 A { w=f0/0; }", ""},
    {"exponent at the int's end", "A { w: 1.5e2147483647 }", "L0 A { w=finf/0; }", ""},
    {"exponent beyond a float", "A { d: 1; w: 1e50 }", "L0 A { d=i1/0; w=finf/0; }", ""},
    {"just beyond a float", "A { w: 1e39; }", "L0 A { w=finf/0; }", ""},
    {"negative beyond a float, with a unit", "A { w: -1e39px; }", "L0 A { w=f-inf/1; }", ""},
    {"within the exponent range, beyond the largest float", "A { w: 4e38; }", "L0 A { w=finf/0; }", ""},
    {"the largest float", "A { w: 3.4028234e38; }", "L0 A { w=f3.40282e+38/0; }", ""},
    {"below a float", "A { w: 1e-80; }", "L0 A { w=f0/0; }", ""},
    {"below a float, within a double", "A { w: 1e-50%; }", "L0 A { w=f0/2; }", ""},
    {"negative below a float", "A { w: -1e-80; }", "L0 A { w=f-0/0; }", ""},
    {"a long integer part", "A { w: 1" + std::string(60, '0') + "; }", "L0 A { w=finf/0; }", ""},
    {"a long integer part scaled back", "A { w: 1" + std::string(60, '0') + "e-59; }", "L0 A { w=f10/0; }", ""},
    {"e without digits is not part of the number", "A { w: 2e; }", "", "1: Expecting } or ;"},
    // Bytes beyond ASCII where a number may start or go on.
    {"a byte beyond ASCII for a value", "A { w: \xff\xfe; }", "", "1: Expecting sequence"},
    {"a byte beyond ASCII after digits", "A { w: 2.5\xd0; }", "", "1: Expecting } or ;"},
    {"a byte beyond ASCII after an exponent", "A { w: 1e\x9a; }", "", "1: Expecting } or ;"},
    {"integer followed by more is float, then fails", "A { w: 10px 2px; }", "", "1: Expecting } or ;"},
    {"infinite stops after inf", "A { w: infinite; }", "", "1: Expecting } or ;"},
    {"a point alone is no number", "A { w: .; }", "", "1: Expecting sequence"},
    {"true", "A { b: true; }", "L0 A { b=true/3; }", ""},
    {"false", "A { b: false }", "L0 A { b=false/3; }", ""},
    {"True is a word", "A { b: True; }", "L0 A { b='True'/5; }", ""},
    {"falsehood stops after false", "A { b: falsehood; }", "", "1: Expecting } or ;"},
    {"rgb", "A { c: rgb(255, 0, 0); }", "L0 A { c=uFFFF0000/6; }", ""},
    {"RGBA any case with alpha", "A { c: RGBA(0, 0, 255, 128); }", "L0 A { c=u800000FF/6; }", ""},
    {"rgb spaces everywhere", "A { c: rgb ( 1 , 2 , 3 ) }", "L0 A { c=uFF010203/6; }", ""},
    {"component modulo 256", "A { c: rgb(256, 1, 2); }", "L0 A { c=uFF000102/6; }", ""},
    {"rgba with three components", "A { c: rgba(1, 2, 3); }", "L0 A { c=u00000000/6; }",
     "1: invalid color declaration"},
    {"rgb with four components", "A { c: rgb(1, 2, 3, 4); }", "L0 A { c=u00000000/6; }",
     "1: invalid color declaration"},
    {"negative component", "A { d: 1; c: rgb(-1, 0, 0) }", "L0 A { d=i1/0; }", "1: Expecting unnamed-rule"},
    {"missing ) of rgb", "A { d: 1; c: rgb(1, 2, 3; }", "L0 A { d=i1/0; }", "1: Expecting )"},
    {"rgb word without (", "A { d: 1; c: rgbx }", "L0 A { d=i1/0; }", "1: Expecting ("},
    {"hex six digits", "A { c: #00ff00; }", "L0 A { c=uFF00FF00/6; }", ""},
    {"hex eight digits drop alpha", "A { c: #12345678; }", "L0 A { c=uFF345678/6; }", ""},
    {"hex three digits are a number", "A { c: #F00; }", "L0 A { c=uFF000F00/6; }", ""},
    {"hex too large", "A { d: 1; c: #123456789 }", "L0 A { d=i1/0; }", "1: Expecting unsigned-integer"},
    {"hash without digits", "A { d: 1; c: #zz }", "L0 A { d=i1/0; }", "1: Expecting unsigned-integer"},
    {"url double quotes with space", "A { i: url(\"a b.png\"); }", "L0 A { i='a b.png'/4; }", ""},
    {"url apostrophes hold a double quote", "A { i: url('x\"y'); }", "L0 A { i='x\"y'/4; }", ""},
    {"URL any case, spaces", "A { i: URL ( \"p\" ) }", "L0 A { i='p'/4; }", ""},
    {"unquoted url", "A { d: 1; i: url(p) }", "L0 A { d=i1/0; }", "1: Expecting string"},
    {"line break inside quotes", "A { d: 1; i: url(\"a\nb\") }", "L0 A { d=i1/0; }", "1: Expecting \""},
    {"url word followed by a letter", "A { d: 1; i: urlx }", "L0 A { d=i1/0; }", "1: Expecting ("},
    {"identifier with hyphens and digits", "A { v: abc-1_x; }", "L0 A { v='abc-1_x'/5; }", ""},
    {"a byte from 0x80 ends an identifier", "A { v: x\xC3\xA9; }", "", "1: Expecting } or ;"},
    {"LF counts", "\nA { w: 1; }", "L2 A { w=i1/0; }", ""},
    {"CR LF counts once", "\r\nA{w:1}", "L2 A { w=i1/0; }", ""},
    {"CR alone counts", "\r\rA{w:1}", "L3 A { w=i1/0; }", ""},
    {"block comment over three lines", "/*\n\n*/A{w:1}", "L3 A { w=i1/0; }", ""},
    {"line comment", "// x {\nA{w:1}", "L2 A { w=i1/0; }", ""},
    {"line of an error after CR LF", "\r\n\r\nA{w:1 2}", "", "3: Expecting } or ;"},
    {"whitespace is space and tab only", "A{w:1}\f", "L0 A { w=i1/0; }", "1: Expecting statement, whitespace or eoi"},
    {"unclosed block comment is no comment", "A{w:1} /* x", "L0 A { w=i1/0; }",
     "1: Expecting statement, whitespace or eoi"},
};
// Some numbers worked out: 3000000000 exceeds the largest int, 2147483647, so it is kept as the
// float 3e+09. Eighty zeros and a 1 after the point make 1e-81, and with e80 that is 0.1. A 1 with
// sixty zeros scaled by e-59 is 10. In rgb(256, 1, 2) the first component wraps to 0, giving
// FF000102. "#F00" is read as the number 0xF00 and gives FF000F00, not the red of CSS shorthand.
// "#12345678" loses its leading 12, and the alpha becomes FF.
INSTANTIATE_TEST_SUITE_P(Lexical, GrammarTable, ::testing::ValuesIn(kLexical));

// Selectors, declarations, style rules, @define.
const GrammarCase kStatements[] = {
    {"comma list", "Bar, Label { w: 1; }", "L0 Bar, Label { w=i1/0; }", ""},
    {"descendant", "Bar Label {w:1}", "L0 Bar Label { w=i1/0; }", ""},
    {"direct child", "Bar::Label{w:1}", "L0 Bar :: Label { w=i1/0; }", ""},
    {"direct child with spaces", "Bar :: Label{w:1}", "L0 Bar :: Label { w=i1/0; }", ""},
    {"comment as relation", "Bar/**/Label{w:1}", "L0 Bar Label { w=i1/0; }", ""},
    {"both relations", "A::B E{w:1}", "L0 A :: B E { w=i1/0; }", ""},
    {"line break before { is no relation", "Bar\n{w:1}", "L0 Bar { w=i1/0; }", ""},
    {"star", "*{w:1}", "L0 * { w=i1/0; }", ""},
    {"star with template", "*<X>{w:1}", "L0 * { w=i1/0; }", ""},
    {"template", "Button<Label>{w:1}", "L0 Button<Label> { w=i1/0; }", ""},
    {"template with spaces", "Button< Label >{w:1}", "L0 Button<Label> { w=i1/0; }", ""},
    {"every part", "Bar.big#main[state=success]:over:!enabled{w:1}",
     "L0 Bar.big#main[state=success]:!enabled:over { w=i1/0; }", ""},
    {"all operators",
     "A[a=x][b^=y][c$=z][d*=w][e!=v]{w:1}", "L0 A[a=x][b^=y][c$=z][d*=w][e!=v] { w=i1/0; }", ""},
    {"same name and operator replaces", "A[a=x][a=y][a^=z]{w:1}", "L0 A[a=y][a^=z] { w=i1/0; }", ""},
    {"attributes on an ancestor", "A[k=v] B{w:1}", "L0 A[k=v] B { w=i1/0; }", ""},
    {"style and id may be empty", "Bar.#{w:1}", "L0 Bar { w=i1/0; }", ""},
    {"style and id may begin with a digit", "Bar.1a#-x{w:1}", "L0 Bar.1a#-x { w=i1/0; }", ""},
    {"state on an ancestor is dropped", "Bar:over Label{w:1}", "L0 Bar Label { w=i1/0; }", ""},
    {"unknown state is ignored", "Bar:hover{w:1}", "L0 Bar { w=i1/0; }", ""},
    {"id before style", "Bar#main.big{w:1}", "", "1: Expecting selector relation operator or {"},
    {"selector must start with a type", ".big{w:1}", "", "1: Expecting statement, whitespace or eoi"},
    {"space before a state", "Bar :over{w:1}", "", "1: Expecting selector relation operator or {"},
    {"spaces around an attribute operator", "Bar[a = b]{w:1}", "", "1: Expecting unnamed-rule"},
    {"attribute value with a digit", "Bar[a=1]{w:1}", "", "1: Expecting Identifier"},
    {"quoted attribute value", "Bar[a='x']{w:1}", "", "1: Expecting Identifier"},
    {"empty attribute", "Bar[]{w:1}", "", "1: Expecting attribute declaration"},
    {"nested template", "Button<Label<X>>{w:1}\nB{w:2}", "",
     "1: Expecting >\n2: Expecting selector relation operator or {"},
    {"template without identifier", "Button<>{w:1}\nB{w:2}", "",
     "1: Expecting Identifier\n2: Expecting selector relation operator or {"},
    {"final ; optional", "A{w:1;}B{w:1}", "L0 A { w=i1/0; }\nL0 B { w=i1/0; }", ""},
    {"empty block gives no rule", "A{}B{ }C{w:1}", "L0 C { w=i1/0; }", ""},
    {"two rules on one line", "A{w:1}B{w:2}", "L0 A { w=i1/0; }\nL0 B { w=i2/0; }", ""},
    {"second rule on the next line", "A{w:1}\nB{w:2}", "L0 A { w=i1/0; }\nL2 B { w=i2/0; }", ""},
    {"line breaks inside declarations", "\nA{\nw:\n1;\n}\n\nB{w:2}", "L2 A { w=i1/0; }\nL7 B { w=i2/0; }", ""},
    {"three declarations", "A{a:1;b:x;c:true}", "L0 A { a=i1/0; b='x'/5; c=true/3; }", ""},
    {"missing colon", "A{a:1;b 2}", "L0 A { a=i1/0; }", "1: Expecting :"},
    {"constant colour", "@define $red #ff0000;\nA { c: $red; }", "L2 A { c=uFFFF0000/6; }", ""},
    {"constant int before ;", "@define $n 5;A{w:$n}", "L0 A { w=i5/0; }", ""},
    {"constant int before space and ;", "@define $n 5 ;A{w:$n}", "L0 A { w=i5/0; }", ""},
    {"constant px", "@define $n 5px;A{w:$n}", "L0 A { w=i5/1; }", ""},
    {"constant url", "@define $u url('p.png');A{i:$u}", "L0 A { i='p.png'/4; }", ""},
    {"constant defined twice keeps the first", "@define $n 1;\n@define $n 2;\nA{w:$n}", "L3 A { w=i1/0; }",
     "2: constant already defined"},
    {"undefined constant", "A{w:$x}", "L0 A { w=i0/0; }", "1: use of undefined constant x"},
    {"constant without name", "A{d:1;w:$}", "L0 A { d=i1/0; }", "1: Expecting Identifier"},
    {"define without whitespace", "@define$c 1;", "", "1: Expecting WS"},
    {"define without $", "@define c 1;", "", "1: Expecting unnamed-rule"},
    {"define without whitespace after the name", "@define $c;", "", "1: Expecting WS"},
    {"define without value", "@define $c ;", "", "1: Expecting Property"},
    {"import without url", "@import x;", "", "1: Expecting URL"},
    {"import without whitespace", "@import;", "", "1: Expecting WS"},
};
INSTANTIATE_TEST_SUITE_P(Statements, GrammarTable, ::testing::ValuesIn(kStatements));

// Error messages and where parsing resumes.
const GrammarCase kRecovery[] = {
    {"declaration without value", "A { v: 1; w: }", "L0 A { v=i1/0; }", "1: Expecting sequence"},
    {"declarations without ; resume after }", "A { v: 1 w: 2 }\nB { x: 3 }", "L2 B { x=i3/0; }",
     "1: Expecting } or ;"},
    {"last } missing", "A { v: 1", "", "1: Expecting } or ;"},
    {"define without ; skips the next line", "@define $c 1\nA{w:1}\nB{w:2}", "L3 B { w=i2/0; }", "2: Expecting ;"},
    {"attribute without ] skips to the next ]", "A[x=y\nB{w:1}\nC] D{w:2}\nE{w:3}", "L4 E { w=i3/0; }", "2: Expecting ]"},
    {"state colon with a digit skips its line", "A:1{w:1}\nB{w:2}\nC{w:3}", "L3 C { w=i3/0; }",
     "1: Expecting Identifier\n2: Expecting selector relation operator or {"},
    {"} in a block comment is passed over", "A{w:1 2 /* } */ } B{w:3}", "L0 B { w=i3/0; }", "1: Expecting } or ;"},
    {"} in a quoted string stops", "A{w:1 2 \"}\" x} B{w:3}", "",
     "1: Expecting } or ;\n1: Expecting statement, whitespace or eoi"},
    {"punctuation at the top level", "A{w:1}\n;\nB{w:2}", "L0 A { w=i1/0; }\nL3 B { w=i2/0; }",
     "2: Expecting statement, whitespace or eoi"},
    {"line feed in a line comment stops", ";// x\nB{w:2}", "L2 B { w=i2/0; }", "1: Expecting statement, whitespace or eoi"},
    {"line feed in a block comment does not", "; /* \n */ x\nB{w:2}", "L3 B { w=i2/0; }",
     "1: Expecting statement, whitespace or eoi"},
    // Mends: an abandoned style gives nothing to the next one.
    {"abandoned style keeps its selectors", "A { v: 1 w: 2 }\nB { x: 3 }", "L2 B { x=i3/0; }",
     "1: Expecting } or ;"},
    {"half-parsed selector does not join the next", "X.s:over:1\n{w:1}\nB{w:2}", "L3 B { w=i2/0; }",
     "1: Expecting Identifier"},
    {"a selector list keeps its sound selectors", "A, B:1\n{w:1}", "L0 A { w=i1/0; }", "1: Expecting Identifier"},
    {"a selector that lost an attribute is dropped", "A[x=y z], B {w:1}", "L0 B { w=i1/0; }", "1: Expecting ]"},
    {"broken declaration is not recorded", "A { w: 1; w: rgb(x) }", "L0 A { w=i1/0; }", "1: Expecting unnamed-rule"},
    // Mends: every line end the lexical rules accept stops and counts.
    {"CR only: top-level skip stops at CR", ";\rB{w:1}\rC{w:1 1}", "L2 B { w=i1/0; }",
     "1: Expecting statement, whitespace or eoi\n3: Expecting } or ;"},
    {"CR LF: top-level skip stops once", ";\r\nB{w:1}\r\nC{w:1 1}", "L2 B { w=i1/0; }",
     "1: Expecting statement, whitespace or eoi\n3: Expecting } or ;"},
    {"CR inside skipped text counts", "A{w:1 2\r\r}\rB{w:2}\rC{w:1 1}", "L4 B { w=i2/0; }",
     "1: Expecting } or ;\n5: Expecting } or ;"},
    {"selector skip stops at CR", "A:1\r{w:1}\rB{w:2}", "L3 B { w=i2/0; }", "1: Expecting Identifier"},
    {"a line break looked at twice counts once", "Bar\n;\n}B{w:2}", "L3 B { w=i2/0; }",
     "2: Expecting selector relation operator or {"},
};
INSTANTIATE_TEST_SUITE_P(Recovery, GrammarTable, ::testing::ValuesIn(kRecovery));

} // namespace
} // namespace QZ::VWK::StyleTest
