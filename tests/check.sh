# The comparisons of the shell tests, sourced by them: each counts into the
# variables pass and fail, which the sourcing script sets up, and prints what
# differs.

check() {   # name, expected, actual
    if [ "$2" == "$3" ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
    fi
}

contains() {   # name, expected part, actual
    case $3 in
        *"$2"*) pass=$((pass + 1)) ;;
        *) fail=$((fail + 1)); printf 'FAIL %s\n--- expected to contain\n%s\n--- got\n%s\n' "$1" "$2" "$3" ;;
    esac
}
