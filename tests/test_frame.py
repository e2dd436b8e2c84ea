"""The module boundary: initialisation, argument binding and conversion,
exceptions, and the output format dispatch."""

import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import brightloom

LEGACY = "@skill\n@end\n"
LEGACY_MESSAGE = (
    "Parse error: [ParseError { message: \"legacy v1 syntax (@end) is no longer supported; "
    "run 'wek migrate-syntax <path>' to convert to v2\", span: Span { start: 0, end: 0 } }]"
)
MODULE_ORDER = [
    "parse", "migrate_syntax", "import_markdown", "import_html", "import_skill_md",
    "export_skill_md", "compile", "render", "lint", "scan", "infer", "clean_html",
    "hash_skill", "generate_keypair", "sign_skill", "verify_skill",
]
EMPTY_IR = '{\n  "metadata": {},\n  "blocks": []\n}'


def raises(exc, message, fn, *args, **kwargs):
    with pytest.raises(exc) as info:
        fn(*args, **kwargs)
    assert type(info.value) is exc
    assert str(info.value) == message
    return info.value


# ---- module -------------------------------------------------------------

def test_module_docstring_exactly():
    assert brightloom.__doc__ == (
        "Brightloom Python module \u2014 quality layer for Agent Skills.\n"
        "\n"
        "Functions:\n"
        "  parse(source)                   -> JSON IR\n"
        "  import_markdown(source)         -> JSON IR\n"
        "  import_html(source, strip=False)-> JSON IR\n"
        "  import_skill_md(source)         -> skill JSON\n"
        "  export_skill_md(source)         -> Markdown\n"
        "  compile(source, format)         -> formatted output\n"
        "  lint(source)                    -> JSON[] (10 checks)\n"
        "  scan(source)                    -> JSON[] (OWASP AST10 security checks)\n"
        "  infer(source, min_confidence)   -> enriched JSON IR\n"
        "  clean_html(source)              -> cleaned JSON IR\n"
        "  hash_skill(source)              -> SHA-256 hex\n"
        "  generate_keypair()              -> (private, public) base64\n"
        "  sign_skill(source, privkey)     -> signature base64\n"
        "  verify_skill(source, sig, pub)  -> bool"
    )


def test_all_lists_the_sixteen_functions_in_module_order():
    assert brightloom.__all__ == MODULE_ORDER
    module_attributes = [name for name in vars(brightloom) if name in MODULE_ORDER]
    assert module_attributes == MODULE_ORDER
    assert "InternalFault" not in brightloom.__all__


@pytest.mark.parametrize("name", ["parse", "compile"])
def test_functions_are_builtins_of_the_module(name):
    fn = getattr(brightloom, name)
    assert type(fn).__name__ == "builtin_function_or_method"
    assert fn.__module__ == "brightloom"
    assert fn.__self__ is brightloom


# Each function's stored documentation: its signature line, "--", the description.
STORED_DOCS = [
    "parse(source)\n--\n\nParse an WEK document and return JSON IR.",
    "migrate_syntax(source)\n--\n\nMigrate legacy WEK v1 syntax (`@end`) to v2 (`@/name`).\nIdempotent on v2 input.",
    "import_markdown(source)\n--\n\nImport a Markdown string into WEK JSON IR.",
    "import_html(source, strip_chrome=False)\n--\n\nImport HTML into WEK JSON IR.",
    "import_skill_md(source)\n--\n\nImport a SKILL.md file and return the skill block as JSON IR.",
    "export_skill_md(source)\n--\n\nExport an WEK skill to SKILL.md Markdown format.",
    "compile(source, format)\n--\n\nCompile an WEK document to a target format.\n"
    'Formats: "html", "markdown", "lml", "lml-aggressive", "lml-compact",\n'
    '         "lml-conservative", "lml-moderate", "json"',
    "render(json_ir, format)\n--\n\nRender an WEK JSON IR string to a target output format.\n"
    "Use this when you have JSON IR from `import_html`/`import_markdown`/etc.",
    "lint(source)\n--\n\nLint an WEK document (10 structural checks). Returns JSON array of lint results.",
    "scan(source)\n--\n\nSecurity scan an WEK document (OWASP AST10 aligned). Returns JSON array of findings.",
    "infer(source, min_confidence=0.5)\n--\n\nRun semantic inference on an WEK document (pattern-based).\n"
    "Returns the enriched JSON IR with inferred semantic types.",
    "clean_html(source)\n--\n\nClean HTML by stripping chrome (nav, header, footer, scripts, styles)\n"
    "and importing to WEK JSON IR. Equivalent to `wek import --strip-chrome`.",
    "hash_skill(source)\n--\n\nCompute the SHA-256 content hash of a skill.",
    "generate_keypair()\n--\n\nGenerate an Ed25519 keypair. Returns (private_key_base64, public_key_base64).",
    "sign_skill(source, private_key_b64)\n--\n\nSign a skill with an Ed25519 private key. Returns base64 signature.",
    "verify_skill(source, signature_b64, public_key_b64)\n--\n\n"
    "Verify a skill's Ed25519 signature. Returns True if valid.",
]


@pytest.mark.parametrize("stored", STORED_DOCS, ids=MODULE_ORDER)
def test_every_function_documents_itself(stored):
    signature_line, _, description = stored.partition("\n--\n\n")
    name, paren, parameters = signature_line.partition("(")
    fn = getattr(brightloom, name)
    assert fn.__name__ == name and fn.__module__ == "brightloom" and fn.__self__ is brightloom
    assert fn.__text_signature__ == paren + parameters
    assert fn.__doc__ == description


def test_reimport_gives_the_same_module():
    saved = sys.modules.pop("brightloom")
    try:
        import brightloom as again

        assert again is saved
        assert again.__all__ == saved.__all__
    finally:
        sys.modules["brightloom"] = saved


def test_fault_type_is_outside_exception():
    fault = brightloom.InternalFault
    assert fault.__bases__ == (BaseException,)
    assert not issubclass(fault, Exception)
    assert fault.__module__ == "brightloom"


def test_init_function_is_the_only_exported_symbol():
    nm = shutil.which("nm")
    if nm is None or not sys.platform.startswith("linux"):
        pytest.skip("needs nm on Linux")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", brightloom.__file__], capture_output=True, text=True, check=True
    ).stdout
    exported = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert exported == ["PyInit_brightloom"]


def test_second_interpreter_is_refused():
    # The low-level sub-interpreter module is _xxsubinterpreters up to 3.12 and
    # _interpreters from 3.13, where run_string reports a failure as its result.
    code = textwrap.dedent(
        """
        import os, sys
        import brightloom
        try:
            import _interpreters as interpreters
        except ImportError:
            import _xxsubinterpreters as interpreters
        iid = interpreters.create()
        path = os.path.dirname(brightloom.__file__)
        try:
            failure = interpreters.run_string(iid, f"import sys; sys.path.insert(0, {path!r}); import brightloom")
        except Exception as error:
            failure = error
        print(failure)
        sys.exit(0 if failure is not None and "ImportError" in str(failure) else 1)
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


# ---- binding ------------------------------------------------------------

@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: brightloom.parse(), "parse() missing 1 required positional argument: 'source'"),
        (lambda: brightloom.parse("a", "b"), "parse() takes 1 positional arguments but 2 were given"),
        (lambda: brightloom.compile("a", "b", "c"), "compile() takes 2 positional arguments but 3 were given"),
        (lambda: brightloom.parse(text="x"), "parse() got an unexpected keyword argument 'text'"),
        (lambda: brightloom.parse("x", source="y"), "parse() got multiple values for argument 'source'"),
        (lambda: brightloom.compile(), "compile() missing 2 required positional arguments: 'source' and 'format'"),
        (lambda: brightloom.compile(format="json"), "compile() missing 1 required positional argument: 'source'"),
        # too many positional arguments are reported before keyword problems
        (lambda: brightloom.parse("a", "b", text="x"), "parse() takes 1 positional arguments but 2 were given"),
        # keywords in the order given, before missing parameters
        (lambda: brightloom.compile(bogus=1, source=""), "compile() got an unexpected keyword argument 'bogus'"),
        (lambda: brightloom.compile("", source="", bogus=1), "compile() got multiple values for argument 'source'"),
        (lambda: brightloom.parse(**{"\u00e9": 1}), "parse() got an unexpected keyword argument '\u00e9'"),
        # the optional flag of import_html, and its conversion
        (lambda: brightloom.import_html("", False, False),
         "import_html() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: brightloom.import_html("<p>x</p>", 1),
         "argument 'strip_chrome': 'int' object cannot be converted to 'PyBool'"),
        (lambda: brightloom.import_html("<p>x</p>", None),
         "argument 'strip_chrome': 'NoneType' object cannot be converted to 'PyBool'"),
        (lambda: brightloom.infer("", "0.5"), "argument 'min_confidence': must be real number, not str"),
        (lambda: brightloom.verify_skill(""),
         "verify_skill() missing 2 required positional arguments: 'signature_b64' and 'public_key_b64'"),
        (lambda: brightloom.verify_skill(),
         "verify_skill() missing 3 required positional arguments: 'source', 'signature_b64', and 'public_key_b64'"),
        # a function without parameters keeps Python's own check
        (lambda: brightloom.generate_keypair(1), "brightloom.generate_keypair() takes no arguments (1 given)"),
    ],
)
def test_binding_errors(call, message):
    raises(TypeError, message, call)


def test_keyword_arguments_bind_like_positional():
    source = "#title: T\n\nHello"
    assert brightloom.parse(source=source) == brightloom.parse(source)
    assert brightloom.compile(format="json", source=source) == brightloom.compile(source, "json")


# ---- conversion ---------------------------------------------------------

@pytest.mark.parametrize(
    "value, type_name",
    [(b"x", "bytes"), (None, "NoneType"), (1, "int"), (1.5, "float"), (["x"], "list")],
)
def test_non_str_source_is_a_type_error(value, type_name):
    error = raises(
        TypeError,
        f"argument 'source': '{type_name}' object cannot be converted to 'PyString'",
        brightloom.parse,
        value,
    )
    assert error.__cause__ is None


def test_type_name_is_the_qualified_name():
    class Outer:
        class Inner:
            pass

    raises(
        TypeError,
        "argument 'format': 'test_type_name_is_the_qualified_name.<locals>.Outer.Inner' "
        "object cannot be converted to 'PyString'",
        brightloom.compile,
        "",
        Outer.Inner(),
    )


def test_arguments_convert_left_to_right():
    raises(TypeError, "argument 'source': 'int' object cannot be converted to 'PyString'", brightloom.compile, 1, 2)
    raises(TypeError, "argument 'format': 'int' object cannot be converted to 'PyString'", brightloom.compile, "", 2)


def test_lone_surrogate_raises_pythons_own_error():
    with pytest.raises(UnicodeEncodeError) as info:
        brightloom.parse("a\ud800")
    assert info.value.encoding == "utf-8"
    assert info.value.object == "a\ud800"
    assert info.value.start == 1


def test_str_subclass_is_text():
    class Text(str):
        def __str__(self):
            return "not this"

    assert brightloom.parse(Text("#title: T")) == brightloom.parse("#title: T")
    assert brightloom.compile(Text(""), Text("json")) == EMPTY_IR


def test_text_with_nul_and_non_ascii_round_trips_into_messages():
    raises(ValueError, "Unknown format: a\x00b \u00e9\U0001F600", brightloom.compile, "", "a\x00b \u00e9\U0001F600")


# ---- parse --------------------------------------------------------------

def test_parse_empty_document():
    assert brightloom.parse("") == EMPTY_IR


def test_parse_error_message():
    error = raises(ValueError, LEGACY_MESSAGE, brightloom.parse, LEGACY)
    assert error.args == (LEGACY_MESSAGE,)


def test_readme_usage_sample_runs(capsys):
    readme = (Path(__file__).resolve().parents[1] / "README.md").read_text(encoding="utf-8")
    sample = readme.split("\n## Usage\n", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    exec(sample, {})
    assert capsys.readouterr().out == LEGACY_MESSAGE + "\n"


def test_module_stays_usable_after_errors():
    for bad in (lambda: brightloom.parse(LEGACY), lambda: brightloom.parse(1), lambda: brightloom.parse()):
        with pytest.raises(Exception):
            bad()
    assert brightloom.parse("") == EMPTY_IR


# ---- compile and the format table ---------------------------------------

SOURCE = "#title: Demo\n\nSome text."


def test_compile_json_is_parse():
    assert brightloom.compile(SOURCE, "json") == brightloom.parse(SOURCE)


@pytest.mark.parametrize("fmt", ["HTML", " html", "html ", "JSON", "", "lml-", "markdown\n", "jso"])
def test_unknown_format(fmt):
    error = raises(ValueError, f"Unknown format: {fmt}", brightloom.compile, SOURCE, fmt)
    assert error.args == (f"Unknown format: {fmt}",)


def test_parse_error_comes_before_format_error():
    raises(ValueError, LEGACY_MESSAGE, brightloom.compile, LEGACY, "no-such-format")


def test_md_is_markdown():
    markdown = brightloom.compile(SOURCE, "markdown")
    assert "Some text." in markdown
    assert brightloom.compile(SOURCE, "md") == markdown


# ---- the frame through a test-only module ---------------------------------
# _brightloom_probe is built by scripts/test.sh (-DBRIGHTLOOM_FRAME_PROBE=ON). It
# reaches paths that no real function can: every parameter and result type,
# C++ exceptions and library text that is not UTF-8.

@pytest.fixture(scope="module")
def probe():
    return pytest.importorskip("_brightloom_probe")


class Flt:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Idx:
    def __index__(self):
        return 3


class Boom:
    def __float__(self):
        raise ZeroDivisionError("boom")


class CausedTypeError:
    def __float__(self):
        try:
            raise KeyError("root")
        except KeyError as root:
            raise TypeError("nope") from root


def test_probe_defaults_and_keywords(probe):
    assert probe.echo("x") == "x|false|0.500000"
    assert probe.echo("x", True, 2) == "x|true|2.000000"
    assert probe.echo(number=1, text="y") == "y|false|1.000000"
    assert probe.echo.__text_signature__ == "(text, flag=False, number=0.5)"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda p: p.echo("a", True, 1.0, 4), "echo() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda p: p.fail("a", "b"), "fail() takes 1 positional arguments but 2 were given"),
        (lambda p: p.three(), "three() missing 3 required positional arguments: 'a', 'b', and 'c'"),
        (lambda p: p.three(b=""), "three() missing 2 required positional arguments: 'a' and 'c'"),
        (lambda p: p.echo(flag=True), "echo() missing 1 required positional argument: 'text'"),
        (lambda p: p.echo("a", False, flag=True), "echo() got multiple values for argument 'flag'"),
    ],
)
def test_probe_binding(probe, call, message):
    raises(TypeError, message, call, probe)


@pytest.mark.parametrize("value", [1, 0, None, "True", 1.0])
def test_bool_accepts_only_true_and_false(probe, value):
    raises(
        TypeError,
        f"argument 'flag': '{type(value).__qualname__}' object cannot be converted to 'PyBool'",
        probe.echo,
        "x",
        value,
    )


def test_numpy_bools_convert_through_dunder_bool(probe):
    np = pytest.importorskip("numpy")
    assert probe.negate(np.bool_(True)) is False
    assert probe.negate(np.True_) is False
    assert probe.negate(np.bool_(False)) is True
    raises(
        TypeError,
        "argument 'value': 'int64' object cannot be converted to 'PyBool'",
        probe.negate,
        np.int64(1),
    )


@pytest.mark.parametrize("value, expected", [(1, 1.0), (-2.5, -2.5), (Flt(0.25), 0.25), (Idx(), 3.0), (True, 1.0)])
def test_float_uses_pythons_conversion(probe, value, expected):
    assert probe.echo("x", False, value) == f"x|false|{expected:f}"


def test_float_conversion_errors(probe):
    error = raises(TypeError, "argument 'number': must be real number, not str", probe.echo, "x", False, "1")
    assert error.__cause__ is None
    raises(TypeError, "argument 'number': must be real number, not NoneType", probe.echo, "x", number=None)
    # errors other than exactly TypeError pass unchanged
    raises(ZeroDivisionError, "boom", probe.echo, "x", False, Boom())
    with pytest.raises(OverflowError):
        probe.echo("x", False, 10**400)


def test_wrapped_type_error_keeps_the_cause(probe):
    error = raises(TypeError, "argument 'number': nope", probe.echo, "x", False, CausedTypeError())
    assert isinstance(error.__cause__, KeyError)
    assert error.__cause__.args == ("root",)


def test_first_failing_argument_wins(probe):
    raises(TypeError, "argument 'flag': 'int' object cannot be converted to 'PyBool'", probe.echo, "x", 1, "y")


def test_no_parameters_means_pythons_own_checks(probe):
    # Python's own messages for METH_NOARGS functions (wording varies by version)
    with pytest.raises(TypeError, match=r"pair\(\) takes no arguments \(1 given\)"):
        probe.pair(1)
    with pytest.raises(TypeError, match=r"pair\(\) takes no keyword arguments"):
        probe.pair(x=1)


def test_results_and_failures(probe):
    assert probe.pair() == ("first", "second")
    assert probe.checked_truth("yes") is True
    assert probe.checked_truth("no") is False
    raises(ValueError, "empty", probe.checked_truth, "")
    raises(ValueError, "no pair", probe.failed_pair)
    error = raises(ValueError, "any \u00e9 message\n", probe.fail, "any \u00e9 message\n")
    assert error.args == ("any \u00e9 message\n",)


def test_cpp_exceptions(probe):
    assert probe.fault("none") == "no fault"
    with pytest.raises(MemoryError):
        probe.fault("bad_alloc")
    for kind, message in [("logic", "broken invariant"), ("empty", "internal fault"), ("other", "unknown C++ exception")]:
        with pytest.raises(BaseException) as info:
            probe.fault(kind)
        assert type(info.value) is probe.InternalFault
        assert not isinstance(info.value, Exception)
        assert str(info.value) == message
    raises(probe.InternalFault, "library produced text that is not valid UTF-8", probe.not_utf8)
    assert probe.fault("none") == "no fault"


def test_fault_results_raise_the_fault_type_like_exceptions_do(probe):
    """A component's fault result and a thrown C++ exception reach Python the same way."""
    assert probe.fault_result("none") == "no fault"
    for message, text in [("broken builder stack", "broken builder stack"), ("", "internal fault")]:
        with pytest.raises(BaseException) as info:
            probe.fault_result(message)
        assert type(info.value) is probe.InternalFault
        assert str(info.value) == text
    assert probe.fault_result("none") == "no fault"


def test_a_result_failing_either_way_raises_value_error_or_the_fault_type(probe):
    assert probe.either_failure("none") == "no failure"
    with pytest.raises(ValueError, match="^too long$"):
        probe.either_failure("refuse:too long")
    with pytest.raises(BaseException) as info:
        probe.either_failure("broken builder stack")
    assert type(info.value) is probe.InternalFault
    assert str(info.value) == "broken builder stack"


def test_import_html_flag_by_keyword_is_the_same_call():
    assert brightloom.import_html("<p>x</p>", strip_chrome=False) == brightloom.import_html("<p>x</p>")


def test_infer_accepts_an_integer_confidence():
    assert brightloom.infer("Text.", 1) == brightloom.infer("Text.", 1.0)
