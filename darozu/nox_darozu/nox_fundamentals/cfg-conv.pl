#!/usr/bin/perl
# cfg-conv.pl: turns a configuration text file (".cfg") into the binary form that nox_darozu
# loads ("nox-cfg-bin", version 49, little-endian).
#
#   perl cfg-conv.pl [-o FOLDER] FILE.cfg
#
# The binary file is FOLDER/<file name>.bin (without -o: FILE.cfg.bin beside the text file). It
# is written to a temporary file in that folder and renamed into place, so a reader sees either
# the old file or the complete new one. Exit code 0 only when the complete file is in place;
# 1 after a syntax or value error (reported as "file:line: message" on standard error), 2 after
# bad arguments.
#
# Notation (what cfg_PrintGroupOrKey and the struct printer write, plus an EnumAscii form):
#
#   {                                   the top group; its name is given by the loader
#     count => u32(5),                  KEY => VALUE, the comma is optional
#     'paper' => {                      a subgroup (the quotes are optional)
#       name => ascii('A4'), # 2
#     },
#   };
#
# A "#" where an item may start begins a comment that runs to the end of the line (a first word
# followed by "=>" is a name, even one that begins with "#"). Names are 1 to
# 32 printable ASCII characters other than "/" and "\"; names differing only in letter case are
# the same name and may not repeat within a group. VALUE is one of (None: a key declared with its
# type but without data):
#
#   u8ar(0x01,2,...)  u8ar(None)           bytes, 1 to 16384
#   ascii('text')     ascii(None)          text, at most 16383 characters
#   u32ar(1,-2,0x3)   u32ar(None)          32-bit numbers, 1 to 4096
#   u32(7)  u32(-1)  u32(0x1F)  u32(None)  one 32-bit number (negative ones are taken modulo 2^32)
#   Bool(Yes)  Bool(No)  Bool(1)  Bool(None)  Yes  No
#   float(0.5)  float(None)                32-bit float
#   f32ar(0.5,1e3)  f32ar(None)            32-bit floats, 1 to 4096; f32ar() (the printer's
#                                          form, which leaves the elements out) is a key without data
#   enum('name')                           a text (the struct printer's enumeration value)
#   enumascii('a','b','c'; 'b')            an EnumAscii list and its selected text; without "; ..."
#                                          the first text is selected, "; None" selects nothing;
#   enumascii(None)                        at most 1 MiB in all
#
# Numbers are decimal or "0x" hexadecimal. A quoted text takes \\ for a backslash, \' for a quote,
# \n and \t. The printer's own form of a text, ascii('...'), # LENGTH, is taken literally: its
# quotes, backslashes and the line breaks the printer put in to wrap it (after the first 65
# characters, then every 72) are told apart by LENGTH. A value that the printer marked
# "<too long to display>" cannot be converted.
use strict;
use warnings;
use Fcntl qw(O_WRONLY O_CREAT O_EXCL);

my $MAGIC = "nox-cfg-bin";
my $VERSION = 49;
my $VALUE_MAX = 0x4000;          # value bytes of every type but EnumAscii
my $ENUM_ASCII_MAX = 0x100000;   # EnumAscii payload bytes
my $NESTING_MAX = 256;           # group levels below the top group
my $FIRST_WRAP = 65;             # a printed text's first piece, then pieces of 72
my $WRAP = 72;

my ($text, $file);

sub fail {
  my ($pos, $message) = @_;
  my $line = 1;
  $line += (substr($text, 0, $pos) =~ tr/\n//) if defined $pos;
  print STDERR "cfg-conv.pl: $file:$line: $message\n";
  exit 1;
}

sub skip_space { $text =~ /\G\s*/gc; }

# Skips white space and comments where an item may start; a name that begins with "#" still
# counts as a name when "=>" follows it.
sub skip_space_and_comments {
  for (;;) {
    skip_space();
    my $pos = pos($text);
    last if $text =~ /\G\S+\s+=>/gc && (pos($text) = $pos, 1);
    pos($text) = $pos;
    last unless $text =~ /\G#[^\n]*/gc;
  }
}

sub expect {
  my ($what) = @_;
  skip_space();
  fail(pos($text), "expected '$what'") unless $text =~ /\G\Q$what\E/gc;
}

sub check_name {
  my ($name, $pos) = @_;
  fail($pos, "bad name '$name'") unless length($name) >= 1 && length($name) <= 32 && $name =~ m{^[!-~]+$} && $name !~ m{[/\\]};
}

sub number {
  my ($min) = @_;
  skip_space();
  my $pos = pos($text);
  fail($pos, "expected a number") unless $text =~ /\G([-+]?)(0[xX][0-9a-fA-F]+|[0-9]+)/gc;
  my ($sign, $digits) = ($1, $2);
  fail($pos, "number out of range") if length($digits) > 12;
  my $value = $digits =~ /^0[xX]/ ? hex($digits) : $digits + 0;
  fail($pos, "number out of range") if $value > 0xFFFFFFFF || ($sign eq '-' && $value > 0x80000000);
  $value = -$value if $sign eq '-';
  fail($pos, "number out of range") if $value < $min;
  return $value & 0xFFFFFFFF;
}

# The float as the library keeps it (32 bits) and its text as the library writes it ("%.9g").
sub float_text {
  skip_space();
  my $pos = pos($text);
  fail($pos, "expected a float")
    unless $text =~ /\G([-+]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?|inf(?:inity)?|nan))/gci;
  my $x = $1;
  my $f;
  if ($x =~ /inf/i) { $f = $x =~ /^-/ ? -9**9**9 : 9**9**9; }
  elsif ($x =~ /nan/i) { $f = -sin(9**9**9); }
  else {
    $x += 0;
    $f = unpack("f<", pack("f<", $x));
    fail($pos, "float $1 does not fit 32 bits") if $x != 0 && abs($f / $x - 1) > 3e-6;
  }
  my $out = $f != $f ? "nan" : $f == 9**9**9 ? "inf" : $f == -9**9**9 ? "-inf" : sprintf("%.9g", $f);
  return pack("C", length $out) . $out;
}

sub quoted_text {
  skip_space();
  my $pos = pos($text);
  fail($pos, "expected a quoted text") unless $text =~ /\G'/gc;
  my $out = "";
  for (;;) {
    fail($pos, "unterminated text") unless $text =~ /\G([^'\\]*)/gc;
    $out .= $1;
    if ($text =~ /\G'/gc) { last; }
    if ($text =~ /\G\\(.)/gcs) {
      my $c = $1;
      $out .= $c eq 'n' ? "\n" : $c eq 't' ? "\t" : $c;
      next;
    }
    fail($pos, "unterminated text");
  }
  fail($pos, "a text may not hold a NUL") if $out =~ /\0/;
  return $out;
}

# The printer's form: the text, "'), # LENGTH", with wrap breaks at known places.
sub printed_text {
  my $start = pos($text);
  my $from = $start;
  for (;;) {
    my $end = index($text, "'),", $from);
    last if $end < 0 || $end - $start > $VALUE_MAX + 400;
    $from = $end + 1;
    pos($text) = $end + 3;
    next unless $text =~ /\G\s?#\s?([0-9]+)/gc;
    my $length = $1;
    my $raw = substr($text, $start, $end - $start);
    my $out = substr($raw, 0, $FIRST_WRAP);
    my $at = length $out;
    while ($at < length $raw && substr($raw, $at, 1) eq "\n") {
      $out .= substr($raw, $at + 1, $WRAP);
      $at += 1 + $WRAP;
    }
    if ($at >= length $raw && length($out) == $length) {
      pos($text) = $end + 2;    # after "')": the "," and the comment follow as after any value
      return $out;
    }
  }
  pos($text) = $start;
  return undef;
}

sub is_none {
  skip_space();
  return $text =~ /\GNone\s*\)/gc;
}

sub list_of {
  my ($item) = @_;
  my @items;
  skip_space();
  return () if $text =~ /\G\)/gc;
  for (;;) {
    push @items, $item->();
    skip_space();
    last if $text =~ /\G\)/gc;
    expect(",");
  }
  return @items;
}

# One value: [type byte, encoded value].
sub value {
  skip_space();
  my $pos = pos($text);
  if ($text =~ /\G(Yes|No)\b/gc) { return [5, pack("V", $1 eq 'Yes' ? 1 : 0)]; }
  fail($pos, "expected a value") unless $text =~ /\G([A-Za-z_0-9]+)\s*\(/gc;
  my $type = lc $1;
  if ($type eq 'u8ar') {
    return [0x11, ""] if is_none();
    fail($pos, "value not printed in full") if $text =~ /\G\s*<too long to display>/gc;
    my @bytes = list_of(sub { my $p = pos($text); my $v = number(0); fail($p, "byte out of range") if $v > 255; $v });
    fail($pos, "u8ar needs 1 to $VALUE_MAX bytes") unless @bytes && @bytes <= $VALUE_MAX;
    return [1, pack("V", scalar @bytes) . pack("C*", @bytes)];
  }
  if ($type eq 'ascii' || $type eq 'enum') {
    return [0x12, ""] if $type eq 'ascii' && is_none();
    skip_space();
    my $s;
    if ($type eq 'ascii' && $text =~ /\G'/gc) {
      $s = printed_text();
      if (!defined $s) {
        fail($pos, "value not printed in full") if $text =~ /\G <too long to display>/gc;
        pos($text) = pos($text) - 1;
      }
    }
    if (!defined $s) { $s = quoted_text(); expect(")"); }
    fail($pos, "a text may not hold a NUL") if $s =~ /\0/;
    fail($pos, "text too long") if length($s) >= $VALUE_MAX;
    return [2, pack("V", length($s) + 1) . $s . "\0"];
  }
  if ($type eq 'u32ar') {
    return [0x13, ""] if is_none();
    fail($pos, "value not printed in full") if $text =~ /\G\s*<too long to display>/gc;
    my @n = list_of(sub { number(-0x80000000) });
    fail($pos, "u32ar needs 1 to " . $VALUE_MAX / 4 . " numbers") unless @n && @n <= $VALUE_MAX / 4;
    return [3, pack("V", 4 * @n) . pack("V*", @n)];
  }
  if ($type eq 'u32') {
    return [0x14, ""] if is_none();
    my $v = number(-0x80000000);
    expect(")");
    return [4, pack("V", $v)];
  }
  if ($type eq 'bool') {
    return [0x15, ""] if is_none();
    skip_space();
    my $v;
    if ($text =~ /\G(Yes|No|TRUE|FALSE)\b/gci) { $v = $1 =~ /^(yes|true)$/i ? 1 : 0; }
    else { $v = number(-0x80000000); }
    expect(")");
    return [5, pack("V", $v)];
  }
  if ($type eq 'float') {
    return [0x16, ""] if is_none();
    my $f = float_text();
    expect(")");
    return [6, $f];
  }
  if ($type eq 'f32ar') {
    return [0x17, ""] if is_none();
    my @f = list_of(\&float_text);
    return [0x17, ""] unless @f;
    fail($pos, "f32ar holds at most " . $VALUE_MAX / 4 . " floats") if @f > $VALUE_MAX / 4;
    return [7, pack("V", 4 * @f) . join("", @f)];
  }
  if ($type eq 'enumascii') {
    return [0x18, ""] if is_none();
    my @texts;
    my $selected;
    for (;;) {
      my $p = pos($text);
      my $t = quoted_text();
      fail($p, "an EnumAscii text may not be empty") if $t eq '';
      push @texts, $t;
      skip_space();
      if ($text =~ /\G;/gc) {
        skip_space();
        if ($text =~ /\GNone/gc) { $selected = ''; }
        else { $p = pos($text); $selected = quoted_text(); fail($p, "'$selected' is not in the list") unless grep { $_ eq $selected } @texts; }
        expect(")");
        last;
      }
      last if $text =~ /\G\)/gc;
      expect(",");
    }
    my $payload = join("", map { "$_\0" } @texts) . "\0";
    my $offset = 4;
    if (defined $selected) {
      $offset = 0;
      my $at = 4;
      for my $t (@texts) {
        if ($t eq $selected) { $offset = $at; last; }
        $at += length($t) + 1;
      }
    }
    $payload = pack("V", $offset) . $payload;
    fail($pos, "EnumAscii list too long") if length($payload) > $ENUM_ASCII_MAX;
    return [8, pack("V", length $payload) . $payload];
  }
  fail($pos, "unknown type '$1'");
}

sub lower_name { lc $_[0] }

# A group's items up to its closing brace: the encoded group record without its name.
sub group_body {
  my ($depth) = @_;
  fail(pos($text), "groups nested too deeply") if $depth > $NESTING_MAX;
  my (%keys, %groups, %seen);
  for (;;) {
    skip_space_and_comments();
    my $pos = pos($text);
    fail($pos, "missing '}'") if $pos >= length $text;
    my $name;
    if ($text =~ /\G(\S+)\s+=>/gc) { $name = $1; }
    else {
      pos($text) = $pos;
      if ($text =~ /\G\}/gc) { last; }
      fail($pos, "expected 'name =>' or '}'") unless $text =~ /\G(\S+?)=>/gc;
      $name = $1;
    }
    skip_space();
    if ($text =~ /\G\{/gc) {
      $name = $1 if $name =~ /^'(.+)'$/s;
      check_name($name, $pos);
      fail($pos, "'$name' appears twice") if $seen{lower_name $name}++;
      $groups{$name} = group_body($depth + 1);
    } else {
      check_name($name, $pos);
      fail($pos, "'$name' appears twice") if $seen{lower_name $name}++;
      my ($type, $bytes) = @{ value() };
      $keys{$name} = pack("C", length $name) . $name . pack("C", $type) . $bytes;
    }
    skip_space();
    $text =~ /\G[,;]/gc;
  }
  my $out = "";
  $out .= $keys{$_} for sort { lc($a) cmp lc($b) } keys %keys;
  $out .= "\0";
  $out .= pack("C", length $_) . $_ . $groups{$_} for sort { lc($a) cmp lc($b) } keys %groups;
  return $out . "\0";
}

my $folder;
while (@ARGV && $ARGV[0] =~ /^-/) {
  my $option = shift @ARGV;
  if ($option eq '-o' && @ARGV) { $folder = shift @ARGV; }
  else { print STDERR "usage: cfg-conv.pl [-o FOLDER] FILE.cfg\n"; exit 2; }
}
if (@ARGV != 1) { print STDERR "usage: cfg-conv.pl [-o FOLDER] FILE.cfg\n"; exit 2; }
$file = $ARGV[0];

open(my $in, '<:raw', $file) or do { print STDERR "cfg-conv.pl: cannot read $file: $!\n"; exit 1; };
{ local $/; $text = <$in>; }
close $in;
$text = '' unless defined $text;
pos($text) = 0;

skip_space_and_comments();
$text =~ /\G\S+\s*=>\s*(?=\{)/gc;    # a printed subgroup names itself; the loader names the top group
fail(pos($text), "expected '{'") unless $text =~ /\G\{/gc;
my $body = group_body(0);
skip_space();
$text =~ /\G[;,]/gc;
skip_space_and_comments();
fail(pos($text), "unexpected text after the top group") if pos($text) < length $text;

my $image = $MAGIC . pack("V", $VERSION) . pack("C", 1) . "/" . $body . "\0";

my $target;
if (defined $folder) {
  (my $base = $file) =~ s{.*/}{};
  $target = "$folder/$base.bin";
} else {
  $target = "$file.bin";
}
(my $dir = $target) =~ s{[^/]*$}{};
$dir = "./" if $dir eq '';
my ($temp, $out);
for my $attempt (0 .. 99) {
  $temp = sprintf("%s.cfg-conv.%d.%d.tmp", $dir, $$, $attempt);
  last if sysopen($out, $temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
  undef $out;
  if (!$!{EEXIST}) { last; }
}
if (!$out) { print STDERR "cfg-conv.pl: cannot create a file in $dir: $!\n"; exit 1; }
binmode $out;
my $written = print {$out} $image;
my $closed = close $out;
if (!$written || !$closed || !rename($temp, $target)) {
  my $error = "$!";
  unlink $temp;
  print STDERR "cfg-conv.pl: cannot write $target: $error\n";
  exit 1;
}
exit 0;
