"""The forms of a lint or scan report: text, JSON and SARIF."""
