// The Perl side of the PerlScript engine: the program the embedded interpreter runs. It defines
// Orvex::Automation over the engine's native functions, runs the script
// ($Orvex::Host::source) with a string eval and leaves how it ended in $Orvex::Host::kind,
// ::description, ::line and ::code for the engine to read.
//
// The script is compiled as file "script", so that Perl's messages and caller() name its own
// lines. The first statement of the evaluated text sets $Orvex::Host::started, which tells a
// compilation error (never started) from a run-time one. A die's line comes from its message
// ("... at script line 3.") or, for an object or a message ending in a newline, from the
// innermost frame of the script at the time of the die (a __DIE__ handler). A script that calls
// exit never comes back here; the engine sees that $Orvex::Host::kind is unset.
#pragma once

namespace orvex::script_host {

inline constexpr const char* kPerlBootstrap = R"PERL(
package Orvex::Automation::Error;
use overload '""' => sub { $_[0]{message} }, fallback => 1;
sub new { my ($class, $message, $number) = @_; return bless { message => $message, number => $number }, $class; }
sub message { $_[0]{message} }
sub number { $_[0]{number} }

package Orvex::Automation;
our $AUTOLOAD;
# Built in, so that a script's "use Orvex::Automation;" finds it loaded.
$INC{'Orvex/Automation.pm'} = 'built in';
sub import {}
# The native functions return (1, value) or (0, message, HRESULT).
sub _check { my $ok = shift; return $_[0] if $ok; die Orvex::Automation::Error->new(@_); }
sub new { my ($class, $prog_id) = @_; return _check(_create("$prog_id")); }
sub AUTOLOAD {
  my $self = shift;
  (my $name = $AUTOLOAD) =~ s/.*:://;
  return _check(_invoke($$self, $name, @_));
}
sub DESTROY { _release(${$_[0]}) }

package Orvex::Host;
our ($source, $started, $die_line, $kind, $description, $line, $code);

sub _line_of {
  my ($message) = @_;
  return $1 if !ref $message && $message =~ / at script line (\d+)/;
  return $die_line // 0;
}

sub _run {
  local $SIG{__DIE__} = sub {
    for (my $i = 0; my @frame = caller($i); $i++) {
      if ($frame[1] eq 'script') { $die_line = $frame[2]; last; }
    }
  };
  eval $source;
}

sub run {
  $source = "package main; \$Orvex::Host::started = 1;\n#line 1 \"script\"\n" . $source;
  _run();
  my $error = $@;
  if (!$started) {
    $kind = 'syntax';
    $description = "$error";
    $description =~ s/\s+\z//;
    $line = _line_of($error);
    $code = 0x800A03EA;
  } elsif (ref $error || $error ne '') {
    $kind = 'runtime';
    $line = _line_of($error);
    $code = 0x800A139E;
    if (ref $error && eval { $error->isa('Orvex::Automation::Error') }) {
      $description = $error->message;
      $code = $error->number;
    } elsif (ref $error && eval { $error->can('message') }) {
      $description = $error->message;
    } elsif (ref $error eq 'HASH' && defined $error->{message}) {
      $description = $error->{message};
    } else {
      $description = "$error";
      $description =~ s/ at script line \d+(?:, <[^>]*> (?:line|chunk) \d+)?\.\n\z//;
      $description =~ s/\s+\z//;
    }
  } else {
    $kind = 'ok';
  }
}

package main;
# Each print reaches the output at once, as in JScript, also when a time limit ends the script.
$| = 1;
Orvex::Host::run();
)PERL";

}  // namespace orvex::script_host
