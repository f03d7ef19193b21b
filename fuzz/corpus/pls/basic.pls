[playlist]
File2=b.mp3
File1=a.mp3
Title1=
File01= x
FILE+7=c
NumberOfEntries=2
