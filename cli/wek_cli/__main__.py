import sys

from wek_cli.main import main

sys.exit(main())
