Minimize
 obj: x + y
Subject To
 c1: x + y >= 99e99999999999999999999
End
