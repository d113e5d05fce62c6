[playlist]
NumberOfEntries=2
File1=a.mp3
  File2=="b.mp3"
Title1=c.mp3
Filex=d.mp3
