# Sourced by the install and package tests. dutch_env DIR prints the
# environment under which a program speaks Dutch: the system's nl_NL.UTF-8,
# else one localedef makes in DIR (glibc from 2.41 on ignores LANGUAGE under
# C.UTF-8, so that is no way to ask). Prints nothing when neither can be had.
dutch_env() {
  if locale -a 2> /dev/null | grep -qix 'nl_NL\.utf-\{0,1\}8'; then
    echo "LANGUAGE= LC_ALL=nl_NL.UTF-8"
    return
  fi
  # localedef says 1 for mere warnings: what it made decides.
  localedef -i nl_NL -f UTF-8 "$1/nl_NL.UTF-8" > /dev/null 2>&1 || true
  [ ! -d "$1/nl_NL.UTF-8" ] || echo "LANGUAGE= LOCPATH=$1 LC_ALL=nl_NL.UTF-8"
}
